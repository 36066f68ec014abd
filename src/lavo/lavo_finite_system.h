// Whether a linear system holds only finite numbers. A NaN or an infinity in A or b makes
// every road's answer meaningless, and each fails its own way (a factorisation's pivot, a
// Krylov residual that is no longer a number, a refinement with nothing to keep): the
// system is refused before any road starts, saying where the value is.
#ifndef LAVO_FINITE_SYSTEM_H
#define LAVO_FINITE_SYSTEM_H

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_config.h"

namespace lavo {

/// Where a system first holds a value that is not a finite number: in A (row, column), or
/// in b (row; column unused). found false when it holds none.
struct non_finite_entry {
  bool found = false;
  bool in_matrix = false;
  size_type row = 0, column = 0;
  double value = 0;  // the value, or the part of a complex one that is not finite (NaN or ±Inf)
};

/// The first such entry of A (column after column) or else of b, for any matrix whose
/// columns for_each_stored walks. One pass over the stored entries and b.
template <typename M, typename V> non_finite_entry find_non_finite(const M &A, const V &b);

/// Whether every stored entry of A (any matrix whose columns for_each_stored walks) is finite.
template <typename M> bool all_finite_entries(const M &A) { return !find_non_finite(A, std::vector<double>()).found; }
/// Whether every entry of v is finite.
template <typename V> bool all_finite(const V &v);

/// The words of non_finite_text: what holds the system, the names of its matrix and of its
/// vector, and the number rows and columns are counted from. The defaults are the library's.
struct non_finite_words {
  const char *holder = "The system to solve";
  const char *matrix = "the matrix";
  const char *vector = "the right-hand side";
  size_type first = 0;
};

/// What is said of e (found): "The system to solve holds a value that is not a finite
/// number (NaN|Inf|-Inf): the matrix's entry in row i, column j (counted from 0)", or "... entry i
/// of the right-hand side (counted from 0)", in the words w.
inline std::string non_finite_text(const non_finite_entry &e, const non_finite_words &w = non_finite_words());

/// Throws lavo_error with non_finite_text when find_non_finite finds an entry.
template <typename M, typename V> void refuse_non_finite(const M &A, const V &b);

// ---------------------------------------------------------------------------------------

namespace detail {
inline bool finite_of(double v, double &part) {
  part = v;
  return std::isfinite(v);
}
inline bool finite_of(const std::complex<double> &v, double &part) {
  part = std::isfinite(v.real()) ? v.imag() : v.real();
  return std::isfinite(v.real()) && std::isfinite(v.imag());
}
} // namespace detail

template <typename M, typename V> non_finite_entry find_non_finite(const M &A, const V &b) {
  non_finite_entry e;
  double part = 0;
  for (size_type j = 0; j < A.ncols() && !e.found; ++j)
    for_each_stored(A.col(j), [&](size_type i, const auto &v) {
      if (e.found || detail::finite_of(v, part)) return;
      e.found = e.in_matrix = true;
      e.row = i;
      e.column = j;
      e.value = part;
    });
  for (size_type i = 0; i < size_type(b.size()) && !e.found; ++i)
    if (!detail::finite_of(b[i], part)) {
      e.found = true;
      e.row = i;
      e.value = part;
    }
  return e;
}

template <typename V> bool all_finite(const V &v) {
  double part = 0;
  for (size_type i = 0; i < size_type(v.size()); ++i)
    if (!detail::finite_of(v[i], part)) return false;
  return true;
}

inline std::string non_finite_text(const non_finite_entry &e, const non_finite_words &w) {
  std::ostringstream text;
  // Spelt out: the C library writes a NaN's sign and its name in its own way.
  const char *value = std::isnan(e.value) ? "NaN" : e.value > 0 ? "Inf" : "-Inf";
  text << w.holder << " holds a value that is not a finite number (" << value << "): ";
  if (e.in_matrix)
    text << w.matrix << "'s entry in row " << e.row + w.first << ", column " << e.column + w.first;
  else
    text << "entry " << e.row + w.first << " of " << w.vector;
  text << " (counted from " << w.first << ")";
  return text.str();
}

template <typename M, typename V> void refuse_non_finite(const M &A, const V &b) {
  const non_finite_entry e = find_non_finite(A, b);
  if (e.found) LAVO_THROW_ERROR(non_finite_text(e));
}

} // namespace lavo

#endif
