#include "core/dal_large_blocks.h"

#include <cstdint>

#include <sys/mman.h>

namespace dal {

void advise_large_block(void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t huge = std::uintptr_t(1) << 21;
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
  if (!p || e <= b) return;
  (void)madvise(reinterpret_cast<void *>(b), e - b, MADV_HUGEPAGE);  // a refusal only loses the hint
#else
  (void)p;
  (void)bytes;
#endif
}

} // namespace dal
