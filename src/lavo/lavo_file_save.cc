#include "lavo/lavo_file_save.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lavo {

namespace {

std::atomic<unsigned> temporary_count{0};

// A new empty file beside target, created with the permissions a new file gets (or
// those of the old one); empty when none can be made.
std::string make_temporary(const std::string &target, const struct stat *old) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "." + base + "." + std::to_string(getpid()) + "." +
                             std::to_string(temporary_count++) + ".tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::string();
    }
    if (old) (void)::fchmod(fd, old->st_mode & 07777);
    ::close(fd);
    return path;
  }
  return std::string();
}

} // namespace

bool save_whole_file(const std::string &name, const std::function<void(const std::string &path)> &write) {
  std::string target = name;
  struct stat st;
  const bool exists = ::stat(name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    write(name);
    return true;
  }
  struct stat link;
  if (exists && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // The link stays; the file it leads to is replaced.
    char *real = ::realpath(name.c_str(), nullptr);
    if (!real) {
      write(name);
      return true;
    }
    target = real;
    std::free(real);
  }
  const std::string tmp = make_temporary(target, exists ? &st : nullptr);
  if (tmp.empty()) {
    write(name);
    return true;
  }
  try {
    write(tmp);
  } catch (...) {
    std::remove(tmp.c_str());
    throw;
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

} // namespace lavo
