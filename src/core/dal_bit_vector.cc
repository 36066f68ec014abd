/*
 * Keeps a growable set of indices as 32-bit words, with a cached count and cached bounds beside
 * them. The first-true, last-true and first-false bounds may lie outside the real position; the
 * searches walk them inward and store the result, so even const calls can write to the object.
 * Bulk operations change whole words directly and therefore have to repair the count and bounds
 * themselves, or mark the count invalid for a later recount.
 */
#include "core/dal_bit_vector.h"

#include <cassert>
#include <ostream>

namespace dal {

namespace {
inline unsigned popcount(std::uint32_t w) { return unsigned(__builtin_popcount(w)); }
// w must be nonzero, since the builtin is undefined for 0; callers skip empty masks first. Word 2
// with mask 0x28 gives 64 + 3 = 67 here and 64 + 31 - 26 = 69 in highest_bit.
inline size_type lowest_bit(size_type word, std::uint32_t w) {
  return (word << 5) + size_type(__builtin_ctz(w));
}
inline size_type highest_bit(size_type word, std::uint32_t w) {
  return (word << 5) + 31u - size_type(__builtin_clz(w));
}
} // namespace

bit_vector::bit_vector() { words_[0] = 0; }

void bit_vector::fill_false(size_type i1, size_type i2) {
  size_type w2 = i2 >> 5;
  // Indexing alone grows the table, before any bound changes. The word holding i1 is not cleared
  // when i1 lies inside it: i1 = 40, i2 = 100 zeroes words 2 and 3 and relies on bits 40 to 63
  // being zero already.
  words_[w2];
  std::uint64_t w1 = (std::uint64_t(i1) + 31) >> 5;
  for (std::uint64_t w = w1; w <= w2; ++w) words_[size_type(w)] = 0;
  ilast_false_ = i2;
}

void bit_vector::add_range(size_type i, size_type nb) {
  if (nb == 0) return;
  const size_type last = i + nb - 1;
  add(last); // extends once, up front
  // Whole words at once: a mesh's convexes come by the million.
  for (size_type k = i; k < last;) {
    // With i = 30 and nb = 40, last is 69: bits 30 and 31 go singly, word 1 is filled whole, then
    // 64 to 68 go singly. Bits already set are left out of the count.
    if ((k & 31) == 0 && last - k >= 32) {
      word_type &w = words_[k >> 5];
      true_count_ += 32 - popcount(w);
      w = ~word_type(0);
      k += 32;
    } else {
      add(k++);
    }
  }
  // Filling whole words bypasses add(), so the lower bound is brought down here.
  if (i < ifirst_true_) ifirst_true_ = i;
}

void bit_vector::sup_range(size_type i, size_type nb) {
  if (nb == 0) return;
  sup(i + nb - 1);
  for (size_type k = i; k + 1 < i + nb; ++k) sup(k);
}

void bit_vector::swap_bits(size_type i, size_type j) {
  if (i == j) return;
  bool bi = is_in(i), bj = is_in(j);
  (*this)[i] = bj;
  (*this)[j] = bi;
}

size_type bit_vector::count_true_bits() const {
  size_type n = 0, last_word = (extent() - 1) >> 5;
  for (size_type w = 0; w <= last_word; ++w) n += popcount(words_[w]);
  true_count_ = n;
  true_count_valid_ = true;
  return n;
}

size_type bit_vector::first_true() const {
  if (card() == 0) return none;
  assert(ifirst_true_ <= ilast_true_);
  size_type ext = extent();
  // Removals such as operator-= leave this bound behind; it moves up to the first set bit and
  // stays there, sparing later calls the walk.
  while (ifirst_true_ < ext && !is_in(ifirst_true_)) {
    // Skip whole zero words.
    if ((ifirst_true_ & 31) == 0 && words_[ifirst_true_ >> 5] == 0)
      ifirst_true_ += 32;
    else
      ++ifirst_true_;
  }
  if (ifirst_true_ <= ilast_true_ && is_in(ifirst_true_)) return ifirst_true_;
  ifirst_true_ = ilast_true_ = 0;
  return none;
}

size_type bit_vector::last_true() const {
  if (card() == 0) return none;
  while (ilast_true_ > 0 && !is_in(ilast_true_)) {
    // A jump of 32 is valid only from the top bit of a word: with word 2 zero, 95 goes to 63.
    if ((ilast_true_ & 31) == 31 && words_[ilast_true_ >> 5] == 0)
      ilast_true_ = ilast_true_ >= 32 ? ilast_true_ - 32 : 0;
    else
      --ilast_true_;
  }
  if (ilast_true_ >= ifirst_true_ && is_in(ilast_true_)) return ilast_true_;
  return none;
}

size_type bit_vector::first_false() const {
  size_type ext = extent();
  while (ifirst_false_ < ext && is_in(ifirst_false_)) {
    if ((ifirst_false_ & 31) == 0 && words_[ifirst_false_ >> 5] == ~word_type(0) &&
        ifirst_false_ + 32 <= ext)
      ifirst_false_ += 32;
    else
      ++ifirst_false_;
  }
  // Equals the extent when every bit below it is set, so a full vector yields the next new index.
  return ifirst_false_;
}

bool bit_vector::contains(const bit_vector &b) const {
  // Past this vector's allocated blocks the const read yields 0, so a bit of b there makes the
  // answer false.
  for (size_type w = 0; w < b.words_.size(); ++w)
    if (b.words_[w] & ~words_[w]) return false;
  return true;
}

bit_vector &bit_vector::operator|=(const bit_vector &b) {
  if (b.card() == 0) return *this;
  size_type bfirst = b.first_true(), blast = b.last_true();
  if (blast >= extent()) fill_false(extent(), blast);
  for (size_type w = bfirst >> 5; w <= (blast >> 5); ++w) {
    word_type &mine = words_[w];
    // Only bits new to this vector matter: 0011 | 0110 adds 0100, so the count rises by one.
    word_type added = b.words_[w] & ~mine;
    if (!added) continue;
    mine |= added;
    true_count_ += popcount(added);
    size_type lo = lowest_bit(w, added), hi = highest_bit(w, added);
    if (lo < ifirst_true_) ifirst_true_ = lo;
    if (hi > ilast_true_) ilast_true_ = hi;
  }
  return *this;
}

bit_vector &bit_vector::operator-=(const bit_vector &b) {
  if (b.card() == 0) return *this;
  size_type bfirst = b.first_true(), blast = b.last_true();
  // Clearing a bit beyond the extent still extends the vector, as sup() does.
  if (blast >= extent()) fill_false(extent(), blast);
  for (size_type w = bfirst >> 5; w <= (blast >> 5); ++w) {
    word_type &mine = words_[w];
    word_type removed = b.words_[w] & mine;
    if (!removed) continue;
    mine &= ~removed;
    true_count_ -= popcount(removed);
    size_type lo = lowest_bit(w, removed), hi = highest_bit(w, removed);
    if (lo < ifirst_false_) ifirst_false_ = lo;
    if (hi > ilast_false_) ilast_false_ = hi;
  }
  return *this;
}

bit_vector &bit_vector::operator&=(const bit_vector &b) {
  // Words beyond b's allocated blocks read as 0, which clears the matching words here.
  for (size_type w = 0; w < words_.size(); ++w) words_[w] &= b.words_[w];
  true_count_valid_ = false;
  if (b.ifirst_true_ > ifirst_true_) ifirst_true_ = b.ifirst_true_;
  if (b.ilast_true_ < ilast_true_) ilast_true_ = b.ilast_true_;
  // Crossed bounds prove the result empty: {1, 5} and {10, 12} give first 10 and last 5.
  if (ifirst_true_ > ilast_true_) {
    ifirst_true_ = ilast_true_ = ifirst_false_ = ilast_false_ = 0;
    true_count_ = 0;
    true_count_valid_ = true;
    fill_false(0, 0);
    return *this;
  }
  size_type f = ilast_false_ > b.ilast_false_ ? ilast_false_ : b.ilast_false_;
  size_type g = ilast_true_ > ilast_false_ ? ilast_true_ : ilast_false_;
  ilast_false_ = f < g ? f : g;
  if (b.ifirst_false_ < ifirst_false_) ifirst_false_ = b.ifirst_false_;
  return *this;
}

bool bit_vector::operator==(const bit_vector &b) const {
  const bit_vector &longer = words_.size() >= b.words_.size() ? *this : b;
  size_type common = words_.size() < b.words_.size() ? words_.size() : b.words_.size();
  for (size_type w = 0; w < common; ++w)
    if (words_[w] != b.words_[w]) return false;
  // Vectors of different lengths can be equal; the extra words just have to be zero.
  for (size_type w = common; w < longer.words_.size(); ++w)
    if (longer.words_[w] != 0) return false;
  return true;
}

void bit_vector::clear() {
  words_.clear();
  ifirst_true_ = ilast_true_ = ifirst_false_ = ilast_false_ = 0;
  true_count_ = 0;
  true_count_valid_ = true;
  words_[0] = 0;
}

void bit_vector::empty_keeping_words() {
  // Every word past the extent's is zero already; every bit below the extent is now made
  // false, so that the extent stays and refilling it extends nothing.
  const size_type ext = extent();
  for (size_type w = 0; w <= (ext - 1) >> 5; ++w) words_[w] = 0;
  ifirst_true_ = ilast_true_ = ifirst_false_ = 0;
  ilast_false_ = ext - 1;
  true_count_ = 0;
  true_count_valid_ = true;
}

void bit_vector::swap(bit_vector &o) noexcept {
  words_.swap(o.words_);
  std::swap(ifirst_true_, o.ifirst_true_);
  std::swap(ilast_true_, o.ilast_true_);
  std::swap(ifirst_false_, o.ifirst_false_);
  std::swap(ilast_false_, o.ilast_false_);
  std::swap(true_count_, o.true_count_);
  std::swap(true_count_valid_, o.true_count_valid_);
}

bit_vector::const_iterator bit_vector::begin() const {
  size_type f = first_true();
  if (f == none) return const_iterator(*this, 0, 0);
  // The end position is one past the last set bit, the same value end() computes, so the two
  // iterators meet.
  return const_iterator(*this, f, last_true() + 1);
}

bit_vector::const_iterator bit_vector::end() const {
  size_type f = first_true();
  if (f == none) return const_iterator(*this, 0, 0);
  size_type e = last_true() + 1;
  return const_iterator(*this, e, e);
}

std::ostream &operator<<(std::ostream &o, const bit_vector &v) {
  o << "[";
  bool first = true;
  for (size_type i : v) {
    if (!first) o << " ";
    o << i;
    first = false;
  }
  o << "]";
  return o;
}

} // namespace dal
