// Saving a file whole or not at all: the writers of meshes, spaces, integration methods,
// matrix files and exports write under a temporary name and give the file its name only
// once it is complete, so that a failed save leaves the old file (or none), never part of
// one.
#ifndef LAVO_FILE_SAVE_H
#define LAVO_FILE_SAVE_H

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace lavo {

/// A file being written whole. A new file or a regular one (a link is followed to it) is
/// written to a temporary file created (exclusively, with the old file's permissions)
/// in its folder and written through the descriptor that created it, never opened again
/// by name; commit() renames it over the file. Anything else (a device, a pipe), or a
/// folder where no file can be created, is written in place.
class whole_file {
public:
  explicit whole_file(const std::string &name);
  /// Discards what was written unless commit() ran.
  ~whole_file();
  whole_file(const whole_file &) = delete;
  whole_file &operator=(const whole_file &) = delete;

  /// False when no file could be created: writes then fail and commit() returns false.
  bool is_open() const { return fd_ >= 0; }
  /// The file's contents; a failed write sets its badbit. tellp() counts the bytes given.
  std::ostream &stream() { return *stream_; }
  /// Writes out what is buffered, closes the file and gives it its name; false when a
  /// write, the closing or the renaming failed, the temporary file being removed then.
  /// Once only: later calls return false.
  bool commit();
  /// Closes and removes the temporary file, leaving the old file as it was (a file
  /// written in place keeps what was written). commit() then returns false.
  void discard();

private:
  class descriptor_buffer;
  std::string target_, temporary_; // temporary_ empty: written in place
  int fd_ = -1;
  bool done_ = false;
  std::unique_ptr<descriptor_buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

/// Writes the file name whole through write(o), with a whole_file; when write throws, the
/// temporary file is removed and the exception goes on. Returns false when the file
/// could not be created, written, closed or renamed: the caller reports it.
bool save_whole_file(const std::string &name, const std::function<void(std::ostream &o)> &write);

/// printf's text of format and the arguments, written to o (as the C locale writes
/// numbers when the caller sets it).
void print_to(std::ostream &o, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace lavo

#endif
