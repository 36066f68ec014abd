#include "lavo/lavo_text_line.h"

#include <cctype>

namespace lavo {

text_line read_bounded_line(std::FILE *f, char *buf, std::size_t max) {
  std::size_t n = 0;
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
    if (n == max) {
      buf[n] = '\0';
      return text_line::too_long;
    }
    buf[n++] = char(c);
  }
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

} // namespace lavo
