/*
 * Compares the sub-command names users type with known keywords and rejects calls whose argument
 * counts are out of range. Each check_cmd first asks cmd_strmatch: a mismatch returns false before
 * any count is looked at, so a caller can try another keyword, while a wrong count on a matching
 * name throws. The count tests only read the argument lists. Popping the name with
 * pop_sub_command_name comes first, so that the limits apply to what follows it.
 */
#include "interface/core/velmorint_subcommand.h"

#include <cctype>
#include <sstream>

#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"

namespace velmorint {

namespace {

// The cast matters because toupper is undefined for negative values other than EOF, which a plain
// char may hold for non-ASCII bytes.
char upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

} // namespace

std::string cmd_normalize(const std::string &name) {
  std::string s(name);
  for (char &c : s) c = (c == '_' || c == '-') ? ' ' : upper(c);
  return s;
}

bool cmd_strmatch(const std::string &typed, const char *keyword, int n) {
  const size_t len = typed.size();
  size_t i = 0;
  for (; keyword[i] && (n < 0 || i < size_t(n)) && i < len; ++i) {
    const char a = typed[i], s = keyword[i];
    if ((a == ' ' || a == '_') && (s == ' ' || s == '_' || s == '-')) continue;
    if (upper(a) != upper(s)) return false;
  }
  // Reaching n matched characters is enough: "add point" and "add_dof" agree for n = 3. Otherwise
  // both strings must end together, so "add" does not match "add_dof".
  return (n >= 0 && i == size_t(n)) || (!keyword[i] && i == len);
}

void check_counts(const std::string &shown, const mexargs_in &in, int min_in, int max_in) {
  // The difference nb - r is what was already popped, and the messages add it to the limits. With
  // 3 arguments, 1 left and min_in = 2, the error says got 3, expected at least 4.
  const int r = in.remaining(), nb = in.narg();
  if (r < min_in) {
    std::stringstream s;
    s << "Not enough input arguments for command '" << shown << "' (got " << nb << ", expected at least "
      << min_in + nb - r << ")";
    throw velmorint_bad_arg(s.str());
  }
  if (max_in != -1 && r > max_in) {
    std::stringstream s;
    s << "Too much input arguments for command '" << shown << "' (got " << nb << ", expected at most "
      << max_in + nb - r << ")";
    throw velmorint_bad_arg(s.str());
  }
}

void check_counts(const std::string &shown, const mexargs_out &out, int min_out, int max_out) {
  const int nargout = out.narg();
  int lower = 0;
  if (out.is_one_output_implicit()) {
    // The host always reports at least one output: a sub-command without outputs accepts
    // whatever it asks for.
    if (min_out == 0 && max_out == 0) min_out = max_out = -1;
    lower = 1;
  }
  // With an implicit output lower is 1, so a count of 0 passes; with min_out = 2 a count of 1
  // still throws. A count of -1 skips both tests.
  if (min_out > 0 && nargout != -1 && lower <= nargout && nargout < min_out) {
    std::stringstream s;
    s << "Not enough output arguments for command '" << shown << "' (expected at least " << min_out << ")";
    throw velmorint_bad_arg(s.str());
  }
  if (nargout != -1 && max_out != -1 && nargout > max_out) {
    std::stringstream s;
    s << "Too much output arguments for command '" << shown << "' (expected at most " << max_out << ")";
    throw velmorint_bad_arg(s.str());
  }
}

void check_counts(const std::string &shown, const mexargs_in &in, const mexargs_out &out, int min_in, int max_in,
                  int min_out, int max_out) {
  check_counts(shown, in, min_in, max_in);
  check_counts(shown, out, min_out, max_out);
}

bool check_cmd(const std::string &typed, const char *keyword, const mexargs_in &in, int min_in, int max_in) {
  if (!cmd_strmatch(typed, keyword)) return false;
  check_counts(typed, in, min_in, max_in);
  return true;
}

bool check_cmd(const std::string &typed, const char *keyword, const mexargs_out &out, int min_out, int max_out) {
  if (!cmd_strmatch(typed, keyword)) return false;
  check_counts(typed, out, min_out, max_out);
  return true;
}

bool check_cmd(const std::string &typed, const char *keyword, const mexargs_in &in, const mexargs_out &out,
               int min_in, int max_in, int min_out, int max_out) {
  if (!check_cmd(typed, keyword, in, min_in, max_in)) return false;
  return check_cmd(typed, keyword, out, min_out, max_out);
}

void bad_cmd(const std::string &typed) { throw velmorint_bad_arg("Bad command name: " + typed); }

std::string pop_sub_command_name(mexargs_in &in) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  return in.pop().to_string();
}

} // namespace velmorint
