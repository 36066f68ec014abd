#include "lavo/lavo_file_save.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lavo {

namespace {

std::atomic<unsigned> temporary_count{0};

// The whole of n bytes to fd; false on an error (a full disk, a file too large).
bool write_all(int fd, const char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

// A new empty file beside target, created with the permissions a new file gets (or
// those of the old one), and its descriptor; -1 when none can be made.
int make_temporary(const std::string &target, const struct stat *old, std::string &path) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  // A name near the length limit of a folder entry must leave room for the suffix.
  const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = folder + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(temporary_count++) + ".tmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (old) (void)::fchmod(fd, old->st_mode & 07777);
    return fd;
  }
  path.clear();
  return -1;
}

} // namespace

// Buffered writes to a descriptor. A failed write fails every later one, so that the
// stream's state tells whether the whole file went out.
class whole_file::descriptor_buffer : public std::streambuf {
public:
  explicit descriptor_buffer(int fd) : fd_(fd), space_(std::size_t(1) << 16) {
    setp(space_.data(), space_.data() + space_.size());
  }
  bool failed() const { return failed_; }

protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    if (n < epptr() - pptr()) {
      traits_type::copy(pptr(), s, std::size_t(n));
      pbump(int(n));
      return n;
    }
    // Large blocks go out directly rather than through the buffer.
    if (!drain() || !put(s, std::size_t(n))) return 0;
    return n;
  }
  int sync() override { return drain() ? 0 : -1; }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::out)) return pos_type(off_type(-1));
    return pos_type(off_type(written_ + std::size_t(pptr() - pbase())));
  }

private:
  int fd_;
  std::vector<char> space_;
  std::size_t written_ = 0;
  bool failed_ = false;

  bool put(const char *p, std::size_t n) {
    if (failed_ || fd_ < 0 || !write_all(fd_, p, n)) failed_ = true;
    else written_ += n;
    return !failed_;
  }
  bool drain() {
    const std::size_t n = std::size_t(pptr() - pbase());
    setp(space_.data(), space_.data() + space_.size());
    return put(space_.data(), n);
  }
};

whole_file::whole_file(const std::string &name) : target_(name) {
  struct stat st;
  const bool exists = ::stat(name.c_str(), &st) == 0;
  bool beside = !exists || S_ISREG(st.st_mode);
  struct stat link;
  if (beside && exists && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // The link stays; the file it leads to is replaced.
    if (char *real = ::realpath(name.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    } else {
      beside = false;
    }
  }
  if (beside) fd_ = make_temporary(target_, exists ? &st : nullptr, temporary_);
  if (fd_ < 0) {
    target_ = name;
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  buffer_.reset(new descriptor_buffer(fd_));
  stream_.reset(new std::ostream(buffer_.get()));
}

whole_file::~whole_file() { discard(); }

bool whole_file::commit() {
  if (done_) return false;
  done_ = true;
  stream_->flush();
  bool ok = fd_ >= 0 && !stream_->fail() && !buffer_->failed();
  // A file system that reports its errors only on closing must not pass for a saved file.
  if (fd_ >= 0 && ::close(fd_) != 0) ok = false;
  fd_ = -1;
  if (!temporary_.empty()) {
    if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) ok = false;
    if (!ok) std::remove(temporary_.c_str());
    temporary_.clear();
  }
  return ok;
}

void whole_file::discard() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

bool save_whole_file(const std::string &name, const std::function<void(std::ostream &o)> &write) {
  whole_file f(name);
  if (!f.is_open()) return false;
  write(f.stream());
  return f.commit();
}

void print_to(std::ostream &o, const char *format, ...) {
  char small[256];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    o.setstate(std::ios_base::badbit);
    return;
  }
  if (std::size_t(n) < sizeof small) {
    o.write(small, n);
  } else {
    std::vector<char> large(std::size_t(n) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    o.write(large.data(), n);
  }
  va_end(again);
}

} // namespace lavo
