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

/// Maps the whole 4 KiB pages inside [p, p + bytes) now, in one call, for a block about
/// to be written in full: on a virtual machine a page fault per page costs more than the
/// page itself. Small pages only (no huge-page zeroing later). Contents are kept. True
/// when the pages were mapped; false when the system refused or no whole page lies inside.
bool populate_block(void *p, std::size_t bytes);

/// Room for a block written once: from 1 MiB on, aligned on 2 MiB, its size rounded up
/// to whole 2 MiB pages and advised, so that every page of it may be a huge one (a block
/// from plain std::malloc starts inside a small page and keeps up to 2 MiB on each side
/// in small pages); smaller blocks come from std::malloc. Freed with std::free; null when
/// the memory runs out.
void *allocate_large(std::size_t bytes);

/// The allocator of vectors whose storage is written once in bulk: allocate_large.
template <class T> struct large_allocator {
  typedef T value_type;
  large_allocator() = default;
  template <class U> large_allocator(const large_allocator<U> &) {}
  T *allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void *p = allocate_large(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t) { std::free(p); }
  template <class U> bool operator==(const large_allocator<U> &) const { return true; }
  template <class U> bool operator!=(const large_allocator<U> &) const { return false; }
};
template <class T> using large_vector = std::vector<T, large_allocator<T>>;

/// v resized to n copies of x, its storage advised before it is written. v is empty or
/// freshly made: its old content is not kept.
template <class T, class A> void assign_large(std::vector<T, A> &v, std::size_t n, const T &x) {
  if (v.capacity() < n) {
    std::vector<T, A>().swap(v);
    v.reserve(n);
    advise_large_block(v.data(), n * sizeof(T));
  }
  v.assign(n, x);
}

} // namespace dal

#endif
