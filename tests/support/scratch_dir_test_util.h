// A folder of its own for the files one test writes.
#ifndef SCRATCH_DIR_TEST_UTIL_H
#define SCRATCH_DIR_TEST_UTIL_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scratch_test {

/// A fresh folder under the system's temporary folder (TMPDIR when set), named from
/// `prefix` and a unique suffix, removed with its contents when the object goes: two
/// tests, or two runs of one test on the same machine, never share a file.
class scratch_dir {
public:
  explicit scratch_dir(const std::string &prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (!mkdtemp(name.data())) throw std::runtime_error("cannot make a scratch folder " + name);
    path_ = name;
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  const std::string &path() const { return path_; }
  /// The path of the file `name` in the folder.
  std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

} // namespace scratch_test

#endif
