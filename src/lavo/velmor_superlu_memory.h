// SuperLU's allocator and its first guess of the factors' size, replaced for the process
// (velmor_superlu_memory.cc).
#ifndef VELMOR_SUPERLU_MEMORY_H
#define VELMOR_SUPERLU_MEMORY_H

#include <cstddef>
#include <stdexcept>

#include "lavo/lavo_config.h"

namespace lavo {

/// While alive, the factorisations of this thread reserve room for `ratio` (at least 1) times
/// their matrix's `entries` for each of the factors' blocks, instead of SuperLU's own guess;
/// the ratio is lowered so that the reservation, and its growth by half, keep within
/// SuperLU's int sizes. One guard at a time per thread.
class superlu_fill_guess {
public:
  superlu_fill_guess(int ratio, size_type entries);
  ~superlu_fill_guess();
  superlu_fill_guess(const superlu_fill_guess &) = delete;
  superlu_fill_guess &operator=(const superlu_fill_guess &) = delete;
};

/// What SuperLU's abort (its ABORT macro: an allocation it cannot do without failed, or an
/// internal check) throws instead of ending the process: its message, as SuperLU wrote it.
class superlu_abort : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// One attempt at a factorisation on this thread, while alive (one at a time per thread):
/// - every block that SuperLU allocates is recorded until SuperLU frees it; its factorisation
///   returns from a memory failure without freeing its work nor the factors begun, which
///   free_left gives back; the blocks still recorded at the end stay allocated (the factors
///   of a factorisation that succeeded);
/// - all or nothing: once an allocation fails, every later one is refused. SuperLU answers a
///   refused block by asking for smaller ones (a smaller first guess, a smaller growth), and
///   where that lands depends on the limit's exact value; a road that never meets a refusal
///   is the same under every limit, and the attempt succeeds under a limit only if it does
///   under every larger one.
class superlu_block_record {
public:
  superlu_block_record();
  ~superlu_block_record();
  superlu_block_record(const superlu_block_record &) = delete;
  superlu_block_record &operator=(const superlu_block_record &) = delete;
  /// Frees every block recorded and not freed since.
  void free_left();
  /// Bytes of the blocks recorded and not freed.
  std::size_t bytes() const;
};

/// While alive, SuperLU's allocations on this thread under a superlu_block_record are refused
/// when the blocks recorded would hold more than `bytes` with them: an address-space limit at
/// an exact figure, seen from the factorisation alone (for tests). One at a time per thread.
class superlu_memory_limit {
public:
  explicit superlu_memory_limit(std::size_t bytes);
  ~superlu_memory_limit();
  superlu_memory_limit(const superlu_memory_limit &) = delete;
  superlu_memory_limit &operator=(const superlu_memory_limit &) = delete;
  /// Allocations refused so far.
  size_type refused() const { return refused_; }
  /// The most bytes a record held at once so far.
  std::size_t most() const { return most_; }

private:
  friend struct superlu_memory_access;
  size_type refused_ = 0;
  std::size_t most_ = 0;
};

} // namespace lavo

#endif
