/*
 * Runs the pool behind small_vector: allocate takes the lowest free slot of the first block listed
 * for the object size, and deallocate gives a slot back. A list holds only blocks with a free
 * slot, so a block leaves it on filling up and rejoins when a slot is freed. Share counts sit at
 * the head of a block's data, and a zero count marks a free slot.
 */
#include "core/bgeot_small_vector.h"

namespace bgeot {

block_allocator *static_block_allocator::palloc = nullptr;

block_allocator::block_allocator() {
  for (size_type &f : first_partial_) f = none;
  first_partial_[0] = 0;
  // Block 0 holds objects of size 0 and is never handed out: id 0 reads as an empty vector.
  blocks_.emplace_back();
  blocks_[0].object_size = 0;
  // This storage gives obj_data(0), which base() reaches on an empty vector, a valid address.
  blocks_[0].data = new unsigned char[slots_per_block]();
}

block_allocator::~block_allocator() {
  for (block &b : blocks_) {
    delete[] b.data;
    b.data = nullptr;
  }
  if (static_block_allocator::palloc == this) static_block_allocator::palloc = nullptr;
}

void block_allocator::give_data(size_type b) {
  block &bk = blocks_[b];
  // One count byte plus the object per slot: 24-byte objects take 256 * 25 = 6400 bytes.
  bk.data = new unsigned char[slots_per_block * (size_type(bk.object_size) + 1)];
  std::memset(bk.data, 0, slots_per_block); // share counts: every slot free
  bk.first_free_slot = 0;
  bk.free_slot_count = slots_per_block;
}

void block_allocator::unlink(size_type b) {
  block &bk = blocks_[b];
  if (bk.prev_partial != none)
    blocks_[bk.prev_partial].next_partial = bk.next_partial;
  else
    first_partial_[bk.object_size] = bk.next_partial;
  if (bk.next_partial != none) blocks_[bk.next_partial].prev_partial = bk.prev_partial;
  bk.prev_partial = bk.next_partial = none;
}

void block_allocator::push_front(size_type b) {
  block &bk = blocks_[b];
  size_type head = first_partial_[bk.object_size];
  bk.prev_partial = none;
  bk.next_partial = head;
  if (head != none) blocks_[head].prev_partial = b;
  first_partial_[bk.object_size] = b;
}

block_allocator::node_id block_allocator::allocate(std::size_t n) {
  if (n == 0) return 0;
  if (n > max_object_size)
    LAVO_THROW_ERROR("attempt to allocate a supposedly \"small\" object of " << n << " bytes\n");
  if (first_partial_[n] == none) {
    size_type b = size_type(blocks_.size());
    if (b > max_block_number)
      LAVO_THROW_ERROR("allocation slots exhausted for objects of size "
                       << n << " (" << b << " allocated!),\n"
                       << "either increase the limit or check for a leak in your code.");
    blocks_.emplace_back();
    blocks_[b].object_size = std::uint8_t(n);
    try {
      give_data(b);
    } catch (...) {
      // Otherwise the record would stay outside its list and use up a block number.
      blocks_.pop_back();
      throw;
    }
    push_front(b);
  }
  size_type b = first_partial_[n];
  // deallocate drops the memory of an emptied block but leaves the block listed.
  if (!blocks_[b].data) give_data(b);
  block &bk = blocks_[b];
  size_type s = bk.first_free_slot;
  bk.data[s] = 1;
  --bk.free_slot_count;
  if (bk.free_slot_count == 0) {
    bk.first_free_slot = slots_per_block;
    unlink(b);
  } else {
    size_type f = s + 1;
    while (bk.data[f] != 0) ++f; // a free slot exists, so this stops inside the block
    bk.first_free_slot = std::uint16_t(f);
  }
  // Block 3, slot 5 gives id 773. The bytes are cleared because a reused slot still holds its
  // former object.
  node_id id = b * slots_per_block + s;
  std::memset(obj_data(id), 0, n);
  return id;
}

void block_allocator::deallocate(node_id id) {
  if (id == 0) return;
  size_type b = id >> 8, s = id & 255;
  block &bk = blocks_[b];
  bk.data[s] = 0;
  // A full block is on no list, so it is linked again, and the slot just freed is its only free
  // one.
  if (bk.free_slot_count == 0) {
    push_front(b);
    bk.first_free_slot = std::uint16_t(s);
  } else if (s < bk.first_free_slot) {
    bk.first_free_slot = std::uint16_t(s);
  }
  ++bk.free_slot_count;
  if (bk.free_slot_count == slots_per_block) {
    // The record stays in its size's list: the next allocation of that size refills it.
    delete[] bk.data;
    bk.data = nullptr;
    bk.first_free_slot = 0;
  }
}

block_allocator::node_id block_allocator::duplicate(node_id id) {
  if (id == 0) return 0;
  size_type n = obj_size(id);
  node_id copy = allocate(n); // may grow blocks_: addresses are taken afterwards
  std::memcpy(obj_data(copy), obj_data(id), n);
  return copy;
}

// Pairs with the header's extern template declaration, so the member code for double is
// instantiated here.
template class small_vector<double>;

} // namespace bgeot
