// Compares what a shell script printed with its expected text, reading numbers as numbers.
//   vm_compare_output [--keep REGEX] EXPECTED ACTUAL [REL [ABS]]
// --keep compares only the actual lines REGEX matches (ECMAScript, anywhere in the line),
// for outputs whose other lines vary with the machine. Lines match one for one; within a
// line runs of blanks are one separator, words and integer-written numbers (counts,
// indices, dimensions) compare exactly, and other numbers agree when
// |a - b| <= max(REL * max(|a|, |b|), ABS), since the last digits of floating results
// depend on the processor's kernels. "<size>" in the expected text stands for any
// non-negative integer (byte counts depend on the standard library and the caches), and
// "<time>" for any non-negative number (a stage's seconds, which move with the load). The N
// of "Error in FILE, line N", "Warning in ..." and "Trace L in ..." is not compared: it
// moves with every edit of the source above the message.
// Exit status: 0 when the texts agree, 1 when they differ (the first difference printed),
// 2 on a usage or file error.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct token {
  enum kind_t { word, number, wildcard } kind;
  std::string text;
  long double value = 0;
  bool integral = false;
};

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Length of the number starting at s[i], or 0. A number does not start inside a word
// ("P2", "x1", "v1.2"), so names that carry digits stay words.
size_t number_length(const std::string &s, size_t i, bool &integral) {
  if (i > 0 && word_char(s[i - 1])) return 0;
  size_t j = i;
  if (s[j] == '+' || s[j] == '-') ++j;
  size_t mantissa = j;
  while (j < s.size() && digit(s[j])) ++j;
  integral = true;
  if (j < s.size() && s[j] == '.') {
    integral = false;
    ++j;
    while (j < s.size() && digit(s[j])) ++j;
  }
  // A mantissa holds at least one digit ("." or "-" alone is text).
  bool has_digit = false;
  for (size_t k = mantissa; k < j; ++k) has_digit = has_digit || digit(s[k]);
  if (!has_digit) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && digit(s[k])) {
      while (k < s.size() && digit(s[k])) ++k;
      j = k;
      integral = false;
    }
  }
  return j - i;
}

std::vector<token> tokenize(const std::string &line, bool expected) {
  std::vector<token> out;
  size_t i = 0;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back({token::word, word});
    word.clear();
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      flush();
      ++i;
      continue;
    }
    if (expected && (line.compare(i, 6, "<size>") == 0 || line.compare(i, 6, "<time>") == 0)) {
      flush();
      out.push_back({token::wildcard, line.substr(i, 6)});
      i += 6;
      continue;
    }
    bool integral = false;
    size_t n = number_length(line, i, integral);
    if (n > 0) {
      flush();
      token t{token::number, line.substr(i, n)};
      t.value = std::strtold(t.text.c_str(), nullptr);
      t.integral = integral;
      out.push_back(t);
      i += n;
      continue;
    }
    word += c;
    ++i;
  }
  flush();
  return out;
}

bool numbers_agree(const token &e, const token &a, long double rel, long double abs_floor) {
  if (e.integral && a.integral) return e.value == a.value;
  long double scale = std::max(std::fabs(e.value), std::fabs(a.value));
  return std::fabs(e.value - a.value) <= std::max(rel * scale, abs_floor);
}

// Whether t[k] is N in "Error in FILE, line N", "Warning in FILE, line N" or
// "Trace L in FILE, line N".
bool source_line_number(const std::vector<token> &t, size_t k) {
  if (k < 4 || t[k].kind != token::number || !t[k].integral) return false;
  const std::string &file = t[k - 2].text;
  if (t[k - 1].text != "line" || file.empty() || file.back() != ',' || t[k - 3].text != "in") return false;
  const token &kind = t[k - 4];
  return kind.text == "Error" || kind.text == "Warning" ||
         (kind.kind == token::number && k >= 5 && t[k - 5].text == "Trace");
}

// Empty when the lines agree, otherwise what differs.
std::string compare_line(const std::string &e, const std::string &a, long double rel,
                         long double abs_floor) {
  if (e == a) return "";
  std::vector<token> te = tokenize(e, true), ta = tokenize(a, false);
  if (te.size() != ta.size()) return "the lines hold different numbers of words";
  for (size_t k = 0; k < te.size(); ++k) {
    const token &x = te[k], &y = ta[k];
    bool ok;
    if (source_line_number(te, k))
      ok = y.kind == token::number && y.integral;
    else if (x.kind == token::wildcard)
      ok = y.kind == token::number && (y.integral || x.text == "<time>") && y.value >= 0;
    else if (x.kind != y.kind)
      ok = false;
    else if (x.kind == token::word)
      ok = x.text == y.text;
    else
      ok = numbers_agree(x, y, rel, abs_floor);
    if (!ok) return "'" + y.text + "' where '" + x.text + "' is expected";
  }
  return "";
}

bool read_lines(const char *path, std::vector<std::string> &lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str(), line;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) {
      if (start < all.size()) lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string keep;
  const bool filter = args.size() >= 2 && args[0] == "--keep";
  if (filter) {
    keep = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2 || args.size() > 4) {
    std::cerr << "usage: vm_compare_output [--keep REGEX] EXPECTED ACTUAL [REL [ABS]]\n";
    return 2;
  }
  long double rel = args.size() > 2 ? std::strtold(args[2].c_str(), nullptr) : 1e-10L;
  long double abs_floor = args.size() > 3 ? std::strtold(args[3].c_str(), nullptr) : 1e-13L;
  std::vector<std::string> expected, actual;
  if (!read_lines(args[0].c_str(), expected) || !read_lines(args[1].c_str(), actual)) {
    std::cerr << "vm_compare_output: cannot read " << args[0] << " or " << args[1] << "\n";
    return 2;
  }
  if (filter) {
    std::regex wanted;
    try {
      wanted = std::regex(keep);
    } catch (const std::regex_error &) {
      std::cerr << "vm_compare_output: bad expression for --keep: " << keep << "\n";
      return 2;
    }
    std::vector<std::string> kept;
    for (const std::string &line : actual)
      if (std::regex_search(line, wanted)) kept.push_back(line);
    actual.swap(kept);
  }
  size_t n = std::max(expected.size(), actual.size());
  for (size_t k = 0; k < n; ++k) {
    if (k >= expected.size() || k >= actual.size()) {
      std::cout << "line " << k + 1 << ": " << (k >= actual.size() ? "missing" : "unexpected")
                << " (" << actual.size() << " lines printed, " << expected.size()
                << " expected)\n";
      return 1;
    }
    std::string why = compare_line(expected[k], actual[k], rel, abs_floor);
    if (!why.empty()) {
      std::cout << "line " << k + 1 << ": " << why << "\n  expected: " << expected[k]
                << "\n  actual:   " << actual[k] << "\n";
      return 1;
    }
  }
  return 0;
}
