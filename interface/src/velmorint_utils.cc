/*
 * Switches number formatting to the classic locale for the life of an object, then restores it.
 */
#include "velmorint_utils.h"

#include <clocale>
#include <iostream>
#include <locale>

namespace velmorint {

classic_numeric_locale::classic_numeric_locale() {
  const char *cur = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string cur points to.
  numeric_ = cur ? cur : "C";
  std::setlocale(LC_NUMERIC, "C");
  cin_locale_ = new std::locale(std::cin.imbue(std::locale::classic()));
}

classic_numeric_locale::~classic_numeric_locale() {
  std::setlocale(LC_NUMERIC, numeric_.c_str());
  std::locale *saved = static_cast<std::locale *>(cin_locale_);
  std::cin.imbue(*saved);
  delete saved;
}

} // namespace velmorint
