// SuperLU's allocator, replaced for every caller in the process (its library calls it through
// its exported symbol): plain malloc and free as in the library, plus the huge-page advice on
// large blocks. The factors (hundreds of megabytes for a 2-D problem of a few hundred thousand
// unknowns) are written column by column into blocks SuperLU allocates itself; with 4 KiB
// pages, first touch costs a page fault per page, a tenth of the factorisation's time on a
// virtual machine. SuperLU's user work-space mode would let us supply the block, but it
// fails when the factors outgrow that block, so it is not used.
//
// SuperLU's tuning table is replaced the same way, for its first guess of the factors' size
// (item 6: 30 times A's entries for each block of the factors). Each time the factors
// outgrow a block, SuperLU allocates one half as large again and copies the block into it:
// both are resident during the copy, whose pages are written once more. The factors of a
// P1 cube of 118000 unknowns hold 40 times A's entries in each block; reserving 100 times
// them (pages never written cost nothing) took its whole penalised solve from 25.4 s to
// 22.5 s and its peak memory from 1151 MB to 1033 MB (with multipliers: 16.7 s to 16.1 s,
// 1023 MB to 890 MB).
#include "lavo/velmor_superlu_memory.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>

#include "core/dal_large_blocks.h"

extern "C" void *superlu_malloc(std::size_t size) {
  void *p = std::malloc(size);
  dal::advise_large_block(p, size);
  return p;
}

extern "C" void superlu_free(void *p) { std::free(p); }

namespace {

// The library's own table answers every other item (SuperLU 5's values if its symbol cannot
// be found).
int library_ienv(int ispec) {
  using ienv = int (*)(int);
  static const ienv library = reinterpret_cast<ienv>(dlsym(RTLD_NEXT, "sp_ienv"));
  if (library) return library(ispec);
  static const int defaults[] = {20, 10, 200, 200, 100, 30, 10};
  return ispec >= 1 && ispec <= 7 ? defaults[ispec - 1] : 0;
}

thread_local int fill_guess = 0;  // 0: SuperLU's own

} // namespace

extern "C" int sp_ienv(int ispec) {
  const int own = library_ienv(ispec);
  return ispec == 6 && fill_guess > own ? fill_guess : own;
}

namespace lavo {

superlu_fill_guess::superlu_fill_guess(int ratio, size_type entries) {
  const std::int64_t room = std::int64_t(INT_MAX / 2) / std::max<std::int64_t>(entries, 1);
  fill_guess = int(std::min<std::int64_t>(ratio, room));
}

superlu_fill_guess::~superlu_fill_guess() { fill_guess = 0; }

} // namespace lavo
