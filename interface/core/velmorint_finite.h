// The commands' refusal of a system that holds a value that is not a finite number: the
// library's test and words (lavo/lavo_finite_system.h), with rows, columns and entries
// counted as the user counts them (the host's base index, 1 for Vudavo).
#ifndef VELMORINT_FINITE_H
#define VELMORINT_FINITE_H

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_finite_system.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_gsparse.h"

namespace velmorint {

/// Throws velmorint_bad_arg when the matrix m (in the storage it is held in, left as it is)
/// or else the vector b (any with size() and [], empty for a matrix alone) holds a value
/// that is not a finite number: "<holder> holds a value that is not a finite number (NaN):
/// the matrix's entry in row i, column j (counted from 1)", or "... entry i of the
/// right-hand side (counted from 1)", counted from the host's base index. One pass over
/// the stored entries and b.
template <typename V> void refuse_non_finite(const sparse_storage &m, const V &b, const char *holder) {
  lavo::non_finite_entry e = m.first_non_finite();
  if (!e.found) e = lavo::find_non_finite(lavo::csc_matrix<double>(), b);
  if (!e.found) return;
  lavo::non_finite_words words;
  words.holder = holder;
  words.first = lavo::size_type(current_interface_config().base_index);
  throw velmorint_bad_arg(lavo::non_finite_text(e, words));
}

} // namespace velmorint

#endif
