/*
 * Cuts the page faults of large blocks through madvise. Two functions act on the whole pages
 * inside memory the caller already holds; the third allocates memory aligned so that its full
 * length qualifies. Without the madvise flags they do nothing or fall back to plain malloc.
 */
#include "core/dal_large_blocks.h"

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace dal {

void advise_large_block(void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t huge = std::uintptr_t(1) << 21;
  // The start rounds up and the end down: 4 MiB starting at address 1 MiB gives only [2, 4) MiB.
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
  if (!p || e <= b) return;
  (void)madvise(reinterpret_cast<void *>(b), e - b, MADV_HUGEPAGE);  // a refusal only loses the hint
#else
  (void)p;
  (void)bytes;
#endif
}

bool populate_block(void *p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const std::uintptr_t page = 4096;
  const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (!p || e <= b) return false;
  return madvise(reinterpret_cast<void *>(b), e - b, MADV_POPULATE_WRITE) == 0;  // an older kernel refuses
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

void *allocate_large(std::size_t bytes) {
  const std::size_t huge = std::size_t(1) << 21;
#ifdef MADV_HUGEPAGE
  // The upper bound keeps the rounding below from overflowing.
  if (bytes >= huge / 2 && bytes <= std::size_t(-1) - huge) {
    const std::size_t rounded = (bytes + huge - 1) & ~(huge - 1);
    void *p = nullptr;
    if (posix_memalign(&p, huge, rounded) != 0) return nullptr;
    (void)madvise(p, rounded, MADV_HUGEPAGE);  // a refusal only loses the hint
    return p;
  }
#endif
  // malloc(0) may return null, which a caller would take for failure.
  return std::malloc(bytes ? bytes : 1);
}

} // namespace dal
