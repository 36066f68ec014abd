/*
 * Reads text under length limits in two ways. The line reader fills a caller's buffer from a C
 * stream, one character at a time. The stream class instead scans each newly loaded buffer in
 * underflow, before its characters are handed out; the seek overrides keep the file offset that
 * tells new bytes from those already scanned.
 */
#include "lavo/lavo_text_line.h"

#include <cctype>

#include "core/core_error.h"

namespace lavo {

text_line read_bounded_line(std::FILE *f, char *buf, std::size_t max) {
  std::size_t n = 0;
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
    // The character that overflows is already consumed and the rest of the line stays unread, so a
    // further call would resume mid-line.
    if (n == max) {
      buf[n] = '\0';
      return text_line::too_long;
    }
    buf[n++] = char(c);
  }
  // A last line without a newline still returns ok; the end is reported by the next call.
  if (c == EOF && n == 0) {
    buf[0] = '\0';
    return text_line::end_of_file;
  }
  if (n > 0 && buf[n - 1] == '\r') --n;
  buf[n] = '\0';
  return text_line::ok;
}

bool is_blank_line(const char *s) {
  for (; *s; ++s)
    if (!std::isspace(static_cast<unsigned char>(*s))) return false;
  return true;
}

bounded_filebuf::int_type bounded_filebuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::streamoff at = next_;
  const int_type c = std::filebuf::underflow();
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  next_ = at + (egptr() - eback());
  // Bytes are checked in file order: a buffer read after a seek beyond them (a look at
  // the end of the file) is not, and they are when reading comes to them.
  if (at <= checked_ && next_ > checked_) {
    // Only the unscanned tail is checked: with 100 bytes checked and a buffer covering 60 to 140,
    // its last 40.
    check(egptr() - (next_ - checked_), egptr());
    checked_ = next_;
  }
  return c;
}

bounded_filebuf::pos_type bounded_filebuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
  const pos_type p = std::filebuf::seekoff(off, dir, which);
  // A position query leaves the buffer as it is; a move empties it.
  if (!(off == 0 && dir == std::ios_base::cur) && p != pos_type(off_type(-1))) next_ = std::streamoff(p);
  return p;
}

bounded_filebuf::pos_type bounded_filebuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  const pos_type p = std::filebuf::seekpos(pos, which);
  if (p != pos_type(off_type(-1))) next_ = std::streamoff(p);
  return p;
}

// The counters outlive the call, so a word or line split across two buffers is measured whole.
void bounded_filebuf::check(const char *from, const char *to) {
  for (const char *p = from; p != to; ++p) {
    const char c = *p;
    if (c == '\n') {
      ++line_;
      line_length_ = word_length_ = 0;
      continue;
    }
    if (++line_length_ > limits_.max_line && limits_.max_line)
      LAVO_THROW_ERROR("line " << line_ << " of file '" << name_ << "' is longer than " << limits_.max_line
                               << " characters");
    if (c == ' ' || (c >= '\t' && c <= '\r'))
      word_length_ = 0;
    else if (++word_length_ > limits_.max_word)
      LAVO_THROW_ERROR("line " << line_ << " of file '" << name_ << "' holds a word longer than " << limits_.max_word
                               << " characters");
  }
}

bounded_text_file::bounded_text_file(const std::string &name, text_limits limits)
    : bounded_filebuf_holder(name, limits), std::istream(&buf_) {
  // A failed open sets failbit without throwing; badbit exceptions let the buffer's error reach
  // the caller instead of being swallowed by formatted input.
  if (!buf_.open(name, std::ios_base::in))
    setstate(std::ios_base::failbit);
  else
    exceptions(std::ios_base::badbit);
}

} // namespace lavo
