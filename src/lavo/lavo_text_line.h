// Bounded reading of text files: a line or a word is read whole or refused as too long,
// so that no input (a device that never ends a line included) makes a read run unbounded.
// The matrix-file readers read lines with read_bounded_line; the mesh, space, slice and
// foreign-mesh readers read through a bounded_text_file.
#ifndef LAVO_TEXT_LINE_H
#define LAVO_TEXT_LINE_H

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <istream>
#include <string>

namespace lavo {

enum class text_line { ok, end_of_file, too_long };

/// Reads one line into buf (max + 1 characters: the text and a terminating null),
/// without its line end or a carriage return before it. end_of_file when nothing is
/// left; too_long, after reading max + 1 characters of it, when the line is longer
/// than max characters.
text_line read_bounded_line(std::FILE *f, char *buf, std::size_t max);

/// True when s holds only blanks (or nothing).
bool is_blank_line(const char *s);

/// Limits of a bounded_text_file: the longest word (a run of characters that are not
/// blanks) and the longest line; 0 leaves lines unbounded, for formats that write a
/// list of any length on one line.
struct text_limits {
  std::size_t max_word = std::size_t(1) << 16;
  std::size_t max_line = 0;
};

/// The file buffer of a bounded_text_file: it checks the bytes once each, in file order
/// (seeking back does not check again), and throws a lavo_error naming the file and the
/// line at the first word or line beyond the limits.
class bounded_filebuf : public std::filebuf {
public:
  bounded_filebuf(const std::string &name, text_limits limits) : name_(name), limits_(limits) {}

protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type *s, std::streamsize n) override { return std::streambuf::xsgetn(s, n); }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
  void check(const char *from, const char *to);
  std::string name_;
  text_limits limits_;
  std::streamoff next_ = 0;    // file offset of what the next underflow reads
  std::streamoff checked_ = 0; // the bytes before it have been checked
  std::size_t line_ = 1, line_length_ = 0, word_length_ = 0;
};

namespace detail {
// Built before the stream that reads through it.
struct bounded_filebuf_holder {
  bounded_filebuf buf_;
  bounded_filebuf_holder(const std::string &name, text_limits limits) : buf_(name, limits) {}
};
} // namespace detail

/// An input text file read through a bounded_filebuf; reading past a limit throws, from
/// the buffer as from formatted input (badbit is among the stream's exceptions).
class bounded_text_file : private detail::bounded_filebuf_holder, public std::istream {
public:
  explicit bounded_text_file(const std::string &name, text_limits limits = text_limits());
  bool is_open() const { return buf_.is_open(); }
};

} // namespace lavo

#endif
