// A global operator new that counts heap allocations, so that a benchmark can show that
// its loops make none after warm-up. Include it in exactly one file of a benchmark
// program (it replaces the program's operator new and delete).
#ifndef BENCH_ALLOCATION_COUNTER_H
#define BENCH_ALLOCATION_COUNTER_H

#include <atomic>
#include <cstdlib>
#include <new>

static std::atomic<long> allocations{0};
void *operator new(std::size_t n) {
  ++allocations;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

#endif
