// SuperLU's allocator, replaced for every caller in the process (its library calls it through
// its exported symbol): plain malloc and free as in the library, plus the huge-page advice on
// large blocks. The factors (hundreds of megabytes for a 2-D problem of a few hundred thousand
// unknowns) are written column by column into blocks SuperLU allocates itself; with 4 KiB
// pages, first touch costs a page fault per page, a tenth of the factorisation's time on a
// virtual machine. SuperLU's user work-space mode would let us supply the block, but it
// fails when the factors outgrow that block, so it is not used.
#include <cstdlib>

#include "core/dal_large_blocks.h"

extern "C" void *superlu_malloc(std::size_t size) {
  void *p = std::malloc(size);
  dal::advise_large_block(p, size);
  return p;
}

extern "C" void superlu_free(void *p) { std::free(p); }
