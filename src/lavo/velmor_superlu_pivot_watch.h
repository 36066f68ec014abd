// SuperLU's choice of a real factorisation's pivots, replaced for the process (its library
// calls it through its exported symbol, as velmor_superlu_memory.cc's allocator): SuperLU's
// own choice, and, while a watch lives on the thread, a stop at the first pivot off the
// diagonal or not positive. The trial of diagonal pivots (velmor_superlu_road.h, rule 8)
// keeps its factors only when there is none; the stop spares it the columns after one, on an
// indefinite matrix most of a factorisation.
#ifndef VELMOR_SUPERLU_PIVOT_WATCH_H
#define VELMOR_SUPERLU_PIVOT_WATCH_H

#include <stdexcept>

#include "lavo/lavo_config.h"

namespace lavo {

/// What the watch raises from inside SuperLU's factorisation at the first pivot off the
/// diagonal or not positive. SuperLU frees nothing on the way out: the superlu_block_record
/// of the attempt gives its blocks back (velmor_superlu_memory.h).
class superlu_pivot_refused : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// While alive, this thread's real factorisations raise superlu_pivot_refused at the first
/// column whose pivot (U's diagonal) is off the diagonal or not positive (zero included).
/// One at a time per thread; complex factorisations are not watched.
class superlu_diagonal_watch {
public:
  superlu_diagonal_watch();
  ~superlu_diagonal_watch();
  superlu_diagonal_watch(const superlu_diagonal_watch &) = delete;
  superlu_diagonal_watch &operator=(const superlu_diagonal_watch &) = delete;
  /// Columns whose pivots were chosen under this watch, the refused one included.
  size_type columns() const { return columns_; }

private:
  friend struct superlu_pivot_access;
  size_type columns_ = 0;
};

} // namespace lavo

#endif
