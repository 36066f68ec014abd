// A full disk for the writers' tests: unlike a read-only folder, it stops root too.
#ifndef FILE_SIZE_LIMIT_TEST_UTIL_H
#define FILE_SIZE_LIMIT_TEST_UTIL_H

#include <csignal>

#include <sys/resource.h>

namespace scratch_test {

/// While it lives, writes beyond `bytes` in a file fail (with EFBIG, the signal that
/// would end the process being ignored).
class file_size_limit {
public:
  explicit file_size_limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  file_size_limit(const file_size_limit &) = delete;
  file_size_limit &operator=(const file_size_limit &) = delete;

private:
  rlimit old_;
  void (*previous_)(int);
};

} // namespace scratch_test

#endif
