// Small services of the interface that readers and writers of text share.
#ifndef VELMORINT_UTILS_H
#define VELMORINT_UTILS_H

#include "core/lavo_locale.h"

namespace velmorint {

/// Scoped guard under which numbers are read and written with a point as decimal
/// separator, whatever the user's locale: the runtime's numeric category and the standard
/// input stream are switched to the classic "C" locale, and both are given back when the
/// guard ends. Guards nest, each one restoring what it found. The library's own readers
/// hold the same guard.
typedef lavo::classic_locale_guard classic_numeric_locale;

} // namespace velmorint

#endif
