// Hashing of short integer tuples for open-addressing tables: every input bit reaches the
// low bits of the result, so that regular inputs (grid cells, point numbers of faces) do
// not pile up in neighbouring slots when the table index is taken from the low bits.
#ifndef DAL_HASH_MIX_H
#define DAL_HASH_MIX_H

#include <cstdint>

namespace dal {

/// The hash of the tuple so far, h (start from 0), followed by v.
inline std::uint64_t hash_mix(std::uint64_t h, std::uint64_t v) {
  std::uint64_t x = h + 0x9e3779b97f4a7c15ull + v;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

} // namespace dal

#endif
