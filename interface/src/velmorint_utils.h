// Small services of the interface that readers and writers of text share.
#ifndef VELMORINT_UTILS_H
#define VELMORINT_UTILS_H

#include <string>

namespace velmorint {

/// Scoped guard under which numbers are read and written with a point as decimal
/// separator, whatever the user's locale: the runtime's numeric category and the standard
/// input stream are switched to the classic "C" locale, and both are given back when the
/// guard ends. Guards nest, each one restoring what it found.
class classic_numeric_locale {
public:
  classic_numeric_locale();
  ~classic_numeric_locale();
  classic_numeric_locale(const classic_numeric_locale &) = delete;
  classic_numeric_locale &operator=(const classic_numeric_locale &) = delete;

private:
  std::string numeric_;   // LC_NUMERIC as it was
  void *cin_locale_;      // std::locale of std::cin as it was (kept out of this header)
};

} // namespace velmorint

#endif
