// SuperLU's allocator, replaced for every caller in the process (its library calls it through
// its exported symbol): plain malloc and free as in the library, plus the huge-page advice on
// large blocks. The factors are written column by column into blocks SuperLU allocates
// itself; with 4 KiB pages, first touch costs a page fault per page, a tenth of the
// factorisation's time on a virtual machine. SuperLU's user work-space mode would let us
// supply the block, but it fails when the factors outgrow that block, so it is not used.
//
// SuperLU's tuning table is replaced the same way, for its first guess of the factors' size.
// Each time the factors outgrow a block, SuperLU allocates one half as large again and copies
// the block into it, both resident during the copy: a larger first guess for volumes (pages
// never written cost nothing) saves that time and peak memory.
//
// While a factorisation runs, the allocator also records the blocks it hands out, which
// SuperLU does not free when memory runs out, and refuses every block after a first one
// could not be had (velmor_superlu_memory.h).
#include "lavo/velmor_superlu_memory.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include <dlfcn.h>

#include "core/dal_large_blocks.h"

namespace lavo {

// The blocks of this thread's record (their sizes) and the limit on them.
struct superlu_memory_access {
  std::unordered_map<void *, std::size_t> blocks;
  std::size_t bytes = 0;
  bool refused = false;  // an allocation failed: the attempt is spent
  static thread_local superlu_memory_access *record;
  static thread_local superlu_memory_limit *limit;
  static thread_local std::size_t limit_bytes;

  static bool refuses(std::size_t size) {
    if (!record || !limit) return false;
    if (size <= limit_bytes && record->bytes <= limit_bytes - size) return false;
    ++limit->refused_;
    return true;
  }
  static void held(std::size_t bytes) {
    if (limit) limit->most_ = std::max(limit->most_, bytes);
  }
};
thread_local superlu_memory_access *superlu_memory_access::record = nullptr;
thread_local superlu_memory_limit *superlu_memory_access::limit = nullptr;
thread_local std::size_t superlu_memory_access::limit_bytes = 0;

} // namespace lavo

using lavo::superlu_memory_access;

extern "C" void *superlu_malloc(std::size_t size) {
  superlu_memory_access *r = superlu_memory_access::record;
  if (r && (r->refused || superlu_memory_access::refuses(size))) {
    r->refused = true;
    return nullptr;
  }
  void *p = std::malloc(size);
  if (r) {
    // SuperLU is C: a block that cannot be recorded is refused, as one that cannot be had.
    try {
      if (p) r->blocks.emplace(p, size);
    } catch (...) {
      std::free(p);
      p = nullptr;
    }
    if (!p) {
      r->refused = true;
      return nullptr;
    }
    r->bytes += size;
    superlu_memory_access::held(r->bytes);
  }
  dal::advise_large_block(p, size);
  return p;
}

// SuperLU ends the process when an allocation it cannot do without fails (its ABORT): under
// an address-space limit, a small block refused after the factors took the room. Replaced as
// well: the abort throws, and unwinds through SuperLU's frames (its library keeps unwind
// tables) to the connection, which reports it (velmor_superlu.cc).
extern "C" void superlu_abort_and_exit(char *msg) { throw lavo::superlu_abort(msg ? msg : ""); }

extern "C" void superlu_free(void *p) {
  if (superlu_memory_access *r = superlu_memory_access::record; r && p) {
    const auto it = r->blocks.find(p);
    if (it != r->blocks.end()) {
      r->bytes -= it->second;
      r->blocks.erase(it);
    }
  }
  std::free(p);
}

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

extern "C" int sp_ienv(int ispec) { return ispec == 6 && fill_guess > 0 ? fill_guess : library_ienv(ispec); }

namespace lavo {

superlu_fill_guess::superlu_fill_guess(int ratio, size_type entries) {
  const std::int64_t room = std::int64_t(INT_MAX / 2) / std::max<std::int64_t>(entries, 1);
  fill_guess = int(std::max<std::int64_t>(1, std::min<std::int64_t>(ratio, room)));
}

superlu_fill_guess::~superlu_fill_guess() { fill_guess = 0; }

superlu_block_record::superlu_block_record() { superlu_memory_access::record = new superlu_memory_access; }

superlu_block_record::~superlu_block_record() {
  delete superlu_memory_access::record;
  superlu_memory_access::record = nullptr;
}

void superlu_block_record::free_left() {
  superlu_memory_access *r = superlu_memory_access::record;
  for (const auto &b : r->blocks) std::free(b.first);
  r->blocks.clear();
  r->bytes = 0;
}

std::size_t superlu_block_record::bytes() const { return superlu_memory_access::record->bytes; }

superlu_memory_limit::superlu_memory_limit(std::size_t bytes) {
  superlu_memory_access::limit = this;
  superlu_memory_access::limit_bytes = bytes;
}

superlu_memory_limit::~superlu_memory_limit() { superlu_memory_access::limit = nullptr; }

} // namespace lavo
