// The classic "C" numeric locale for the life of a scope, so that text files, names and
// formulas are read and written with a point as decimal separator whatever the user's
// locale. Header-only: every layer that reads or writes numbers as text uses this one guard.
#ifndef LAVO_LOCALE_H
#define LAVO_LOCALE_H

#include <clocale>
#include <iostream>
#include <locale>
#include <string>

namespace lavo {

/// While it lives, the runtime's numeric category (LC_NUMERIC, which the printf and scanf
/// families and strtod follow) is "C" and std::cin reads with the classic locale; both are
/// given back when it ends. Other streams keep their locales. Guards nest, each restoring
/// what it found. The process-wide locale is switched, so a guard must not span a call
/// that another thread may make (the toolbox runs on its caller's thread only).
class classic_locale_guard {
public:
  classic_locale_guard() {
    const char *current = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once: the runtime may reuse the text's storage at the next call.
    numeric_ = current ? current : "C";
    std::setlocale(LC_NUMERIC, "C");
    cin_locale_ = std::cin.imbue(std::locale::classic());
  }
  ~classic_locale_guard() {
    std::setlocale(LC_NUMERIC, numeric_.c_str());
    std::cin.imbue(cin_locale_);
  }
  classic_locale_guard(const classic_locale_guard &) = delete;
  classic_locale_guard &operator=(const classic_locale_guard &) = delete;

private:
  std::string numeric_;     // LC_NUMERIC as it was
  std::locale cin_locale_;  // std::cin's locale as it was
};

} // namespace lavo

#endif
