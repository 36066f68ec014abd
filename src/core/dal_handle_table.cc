/*
 * Owns the raw memory of the code table: a list of separately allocated blocks, each holding
 * 2^block_bits codes of width_ bytes. Growth appends zeroed blocks and leaves the existing ones in
 * place, whereas widening replaces every block by a wider copy. Both the size of a block and the
 * way its bytes are read follow from width_, so the blocks and width_ must change together.
 */
#include "core/dal_handle_table.h"

#include <algorithm>
#include <new>

namespace dal {

namespace {

unsigned char *new_zero_block(std::size_t bytes) {
  unsigned char *b = static_cast<unsigned char *>(::operator new(bytes));
  std::memset(b, 0, bytes);
  return b;
}

} // namespace

handle_codes::handle_codes(unsigned block_bits)
    : block_bits_(block_bits), block_mask_((size_type(1) << block_bits) - 1) {
  if (block_bits < 4 || block_bits > 16) LAVO_THROW_ERROR("block size out of range: 2^" << block_bits);
}

handle_codes::handle_codes(const handle_codes &o)
    : block_bits_(o.block_bits_), block_mask_(o.block_mask_), width_(o.width_) {
  // Reserving first means push_back cannot throw in the loop and lose the block just allocated.
  blocks_.reserve(o.blocks_.size());
  const std::size_t bytes = o.block_bytes();
  try {
    for (unsigned char *b : o.blocks_) {
      blocks_.push_back(static_cast<unsigned char *>(::operator new(bytes)));
      std::memcpy(blocks_.back(), b, bytes);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the blocks copied so
    // far are freed here.
    free_blocks();
    throw;
  }
  allocated_count_ = o.allocated_count_;
  size_ = o.size_;
}

handle_codes::handle_codes(handle_codes &&o) noexcept
    : block_bits_(o.block_bits_), block_mask_(o.block_mask_) {
  // The source is left empty but usable, with the same block size and one byte per code.
  swap(o);
}

handle_codes &handle_codes::operator=(const handle_codes &o) {
  if (this != &o) {
    handle_codes tmp(o);
    swap(tmp);
  }
  return *this;
}

handle_codes &handle_codes::operator=(handle_codes &&o) noexcept {
  swap(o);
  return *this;
}

handle_codes::~handle_codes() { free_blocks(); }

void handle_codes::free_blocks() {
  for (unsigned char *b : blocks_) ::operator delete(b);
  blocks_.clear();
  allocated_count_ = 0;
}

void handle_codes::clear() {
  free_blocks();
  blocks_.shrink_to_fit();
  width_ = 1;
  size_ = 0;
}

void handle_codes::swap(handle_codes &o) noexcept {
  blocks_.swap(o.blocks_);
  std::swap(block_bits_, o.block_bits_);
  std::swap(block_mask_, o.block_mask_);
  std::swap(width_, o.width_);
  std::swap(allocated_count_, o.allocated_count_);
  std::swap(size_, o.size_);
}

// Reached from reserve_index for i at or beyond allocated_count_. With 8 block bits, i = 600 needs
// (600 >> 8) + 1 = 3 blocks, giving 768 allocated indices and a size_ of 601.
void handle_codes::grow_to(size_type i) {
  if (i > max_index) LAVO_THROW_ERROR("out of range");
  const std::size_t need = (std::size_t(i) >> block_bits_) + 1;
  if (need > blocks_.size()) {
    // The pointer table doubles, so that growing one index at a time stays linear.
    if (need > blocks_.capacity()) blocks_.reserve(std::max(need, 2 * blocks_.capacity()));
    while (blocks_.size() < need) {
      blocks_.push_back(new_zero_block(block_bytes()));
      allocated_count_ += block_mask_ + 1;
    }
  }
  size_ = i + 1;
}

void handle_codes::widen_for(size_type c) {
  const unsigned w = c <= 0xFFFFu ? 2u : 4u;
  if (w <= width_) return;
  // All new blocks first: a failed allocation leaves the codes as they were.
  std::vector<unsigned char *> wide;
  // Keeps the push_back calls below from throwing, and preserves the spare capacity once the
  // pointer tables are swapped.
  wide.reserve(blocks_.capacity());
  const std::size_t n = std::size_t(block_mask_) + 1, bytes = n * w;
  try {
    for (std::size_t b = 0; b < blocks_.size(); ++b) wide.push_back(static_cast<unsigned char *>(::operator new(bytes)));
  } catch (...) {
    for (unsigned char *b : wide) ::operator delete(b);
    throw;
  }
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const unsigned char *from = blocks_[b];
    unsigned char *to = wide[b];
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t v = 0;
      if (width_ == 1) {
        v = from[k];
      } else {
        // The old width is 2 here, since w > width_ rules out 4.
        std::uint16_t h;
        std::memcpy(&h, from + 2 * k, 2);
        v = h;
      }
      if (w == 2) {
        const std::uint16_t h = static_cast<std::uint16_t>(v);
        std::memcpy(to + 2 * k, &h, 2);
      } else {
        std::memcpy(to + 4 * k, &v, 4);
      }
    }
    ::operator delete(blocks_[b]);
  }
  blocks_.swap(wide);
  width_ = w;
}

std::size_t handle_codes::memsize() const {
  return sizeof(*this) + blocks_.capacity() * sizeof(unsigned char *) + blocks_.size() * block_bytes();
}

} // namespace dal
