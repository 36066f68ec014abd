// Bounded line reading for the matrix-file readers: a line is read whole or refused
// as too long, so that no input (a device that never ends a line included) makes a
// read run unbounded.
#ifndef LAVO_TEXT_LINE_H
#define LAVO_TEXT_LINE_H

#include <cstddef>
#include <cstdio>

namespace lavo {

enum class text_line { ok, end_of_file, too_long };

/// Reads one line into buf (max + 1 characters: the text and a terminating null),
/// without its line end or a carriage return before it. end_of_file when nothing is
/// left; too_long, after reading max + 1 characters of it, when the line is longer
/// than max characters.
text_line read_bounded_line(std::FILE *f, char *buf, std::size_t max);

/// True when s holds only blanks (or nothing).
bool is_blank_line(const char *s);

} // namespace lavo

#endif
