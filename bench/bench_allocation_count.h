// Counts heap allocations through the program's global operator new, so that a
// benchmark can show its inner loops make none. Include it in one source file of a
// benchmark program only: it defines the global allocation functions.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

#include <atomic>
#include <cstdlib>
#include <new>

static std::atomic<long> allocations{0};
// All three stay out of line: inlined into a caller, the malloc of one or the free of
// another would meet a plain operator new or delete there, and the compiler would
// report the pair as mismatched allocation functions.
__attribute__((noinline)) void *operator new(std::size_t n) {
  ++allocations;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }

#endif
