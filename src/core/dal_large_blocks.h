// Large working blocks backed by huge pages where the system allows it.
//
// A block of tens of megabytes filled once (a sparse pattern, its values, a converted
// record) costs one page fault per 4 KiB page on first touch; on a virtual machine each
// fault is dear. Asking for huge pages before the first touch makes that one fault per
// 2 MiB. The advice is a hint: without transparent huge pages, or on a small block,
// nothing changes, and no result ever depends on it.
#ifndef DAL_LARGE_BLOCKS_H
#define DAL_LARGE_BLOCKS_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace dal {

/// Advises huge pages for the whole 2 MiB pages inside [p, p + bytes). Call it before
/// the block is first written; a block under 2 MiB is left alone.
void advise_large_block(void *p, std::size_t bytes);

/// A block of `bytes` from the C heap (release it with std::free), null when memory is
/// short. From 1 MiB on it starts on a 2 MiB boundary and its size is rounded up to a
/// multiple of 2 MiB, then advised whole: a block advised only inside would keep up to
/// 4 MiB of small pages at its two ends.
void *malloc_large(std::size_t bytes);

/// An allocator for vectors that are filled once and are often large: see malloc_large.
template <class T> struct large_block_allocator {
  typedef T value_type;
  large_block_allocator() = default;
  template <class U> large_block_allocator(const large_block_allocator<U> &) {}
  T *allocate(std::size_t n) {
    void *p = malloc_large(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t) { std::free(p); }
  template <class U> bool operator==(const large_block_allocator<U> &) const { return true; }
  template <class U> bool operator!=(const large_block_allocator<U> &) const { return false; }
};
template <class T> using large_vector = std::vector<T, large_block_allocator<T>>;

/// v resized to n copies of x, its storage advised before it is written. v is empty or
/// freshly made: its old content is not kept.
template <class T> void assign_large(std::vector<T> &v, std::size_t n, const T &x) {
  if (v.capacity() < n) {
    std::vector<T>().swap(v);
    v.reserve(n);
    advise_large_block(v.data(), n * sizeof(T));
  }
  v.assign(n, x);
}

} // namespace dal

#endif
