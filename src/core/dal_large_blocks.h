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
#include <vector>

namespace dal {

/// Advises huge pages for the whole 2 MiB pages inside [p, p + bytes). Call it before
/// the block is first written; a block under 2 MiB is left alone.
void advise_large_block(void *p, std::size_t bytes);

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
