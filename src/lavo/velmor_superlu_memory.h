// SuperLU's allocator and its first guess of the factors' size, replaced for the process
// (velmor_superlu_memory.cc).
#ifndef VELMOR_SUPERLU_MEMORY_H
#define VELMOR_SUPERLU_MEMORY_H

#include "lavo/lavo_config.h"

namespace lavo {

/// While alive, the factorisations of this thread reserve room for `ratio` times their
/// matrix's `entries` for each of the factors' blocks, instead of SuperLU's own guess when
/// that is smaller; the ratio is lowered so that the reservation, and its growth by half,
/// keep within SuperLU's int sizes. One guard at a time per thread.
class superlu_fill_guess {
public:
  superlu_fill_guess(int ratio, size_type entries);
  ~superlu_fill_guess();
  superlu_fill_guess(const superlu_fill_guess &) = delete;
  superlu_fill_guess &operator=(const superlu_fill_guess &) = delete;
};

} // namespace lavo

#endif
