// A matrix output of the assembly language stored in compressed columns, made by the
// assembly itself: when a run starts, the pattern is built once from the dof lists of the
// convexes it visits, then each convex adds its elementary matrix at places recorded then
// (a byte per entry), or found by a forward search where a convex or a column is too large
// for that: no allocation, no call per entry. Each entry takes its contributions in the
// order of the entry-by-entry path into `col_matrix<wsvector<double>>`, so both give the
// same matrix bit for bit; exact zeros are dropped at hand-over. A statement on a reduced
// space goes entry by entry into such a column matrix held inside (same result).
//
// Use:
//   asm_compressed_matrix K(nr, nc);
//   ga.add_matrix_output(new asm_mat<asm_compressed_matrix>(K));   // or the factory
//   ga.assemble(region);
//   lavo::csc_matrix<double> A;  K.release_csc(A);   // or release_col_matrix / csr
// Runs on one matrix add up; the matrix must outlive the assembly object's runs.
#ifndef VELMOR_ASM_COMPRESSED_H
#define VELMOR_ASM_COMPRESSED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <complex>
#include <cstdlib>
#include <deque>
#include <new>
#include <memory>
#include <utility>
#include <vector>

#include "core/dal_large_blocks.h"
#include "lavo/lavo_fwd.h"
#include "assembly/velmor_asm_outputs.h"

namespace velmor {

class dof_span;

/// A block of n elements freed with std::free, so that a C owner can take it over. Large
/// blocks are laid on huge pages (dal::allocate_large).
template <class T> class c_block {
public:
  c_block() = default;
  ~c_block() { std::free(p_); }
  c_block(const c_block &) = delete;
  c_block &operator=(const c_block &) = delete;
  void swap(c_block &o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
  }
  /// n elements left unset (what was held is dropped).
  void allocate(std::size_t n) {
    clear();
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    p_ = static_cast<T *>(dal::allocate_large(n * sizeof(T)));
    if (!p_) throw std::bad_alloc();
    n_ = n;
  }
  void assign(std::size_t n, const T &x) {
    allocate(n);
    std::fill_n(p_, n, x);
  }
  void assign(const T *b, const T *e) {
    allocate(std::size_t(e - b));
    std::copy(b, e, p_);
  }
  void clear() {
    std::free(p_);
    p_ = nullptr;
    n_ = 0;
  }
  /// Keeps the first n elements (n <= size()); the block stays as it is.
  void shrink(std::size_t n) { n_ = n; }
  /// The block goes to the caller (null when none).
  T *release() {
    T *p = p_;
    p_ = nullptr;
    n_ = 0;
    return p;
  }
  std::size_t size() const { return n_; }
  T *data() { return p_; }
  const T *data() const { return p_; }
  T *begin() { return p_; }
  T *end() { return p_ + n_; }
  const T *begin() const { return p_; }
  const T *end() const { return p_ + n_; }
  T &operator[](std::size_t i) { return p_[i]; }
  const T &operator[](std::size_t i) const { return p_[i]; }

private:
  T *p_ = nullptr;
  std::size_t n_ = 0;
};

// A repeated assembly skips the pattern and the search: patterns are kept in a small
// process-wide cache keyed by the statements' spaces (address and version stamp), the
// matrix size and the run's convexes. The first run leaves its key, the second keeps its
// pattern with a table of every elementary entry's place, later runs start from a copy.
// Only plain `mesh_fem` spaces are cached: a derived space may change its dofs without a
// new stamp. A matrix that already holds entries merges them with the run's.
class asm_compressed_matrix {
public:
  typedef double value_type;

  asm_compressed_matrix(size_type nr, size_type nc);
  ~asm_compressed_matrix();
  asm_compressed_matrix(const asm_compressed_matrix &) = delete;
  asm_compressed_matrix &operator=(const asm_compressed_matrix &) = delete;

  size_type nrows() const { return nr_; }
  size_type ncols() const { return nc_; }
  /// Stored entries (exact zeros not yet dropped).
  size_type nnz() const;

  /// Hands the entries over and leaves the matrix empty (same size): compressed columns,
  /// exact zeros dropped, rows increasing in each column.
  void release_csc(lavo::csc_matrix<double> &out);
  /// The same as compressed rows.
  void release_csr(lavo::csr_matrix<double> &out);
  /// The same into a column matrix of tree-based sparse vectors (resized to nr x nc).
  void release_col_matrix(lavo::col_matrix<lavo::wsvector<double>> &out);
  /// Hands the entries over by adding them to out, of size nr x nc ("dimensions
  /// mismatch" otherwise), exact zeros dropped: a column of out that holds nothing takes
  /// its entries in one sorted fill (the short ones all in one shared allocation, see
  /// lavo::add_sorted_columns), the others entry by entry. The complex form adds to the real part, or the imaginary one.
  void release_add_to(lavo::col_matrix<lavo::wsvector<double>> &out);
  void release_add_to(lavo::col_matrix<lavo::wsvector<std::complex<double>>> &out, bool imag);
  /// The same as compressed columns whose rows and values are blocks from std::malloc
  /// for a C owner to take over (free them with std::free; at least one element each,
  /// null never): returns the entry count, jc receives the nc + 1 column starts.
  size_type release_c_blocks(std::vector<size_type> &jc, size_type *&ir, double *&pr);

  /// Empties the process-wide cache of patterns (memory, or a test's fresh start).
  static void forget_cached_patterns();

  // ---- used by the output nodes (not by callers)
  /// Where the elementary matrix of one statement on one convex goes: its dof counts and
  /// the first of its nr * nc positions in the values (row-major: i * nc + j).
  struct block {
    std::size_t offset;
    size_type nr, nc;
  };
  struct pattern;

  /// Called by every output node on this matrix when a run starts, with the statement's
  /// spaces (alive for the run): the first call of run `serial` forgets the statements of
  /// earlier runs. Returns the statement's number for `block_of`.
  size_type begin_run(const convex_list &convexes, std::uint64_t serial, const mesh_fem &r,
                      const mesh_fem &c);
  /// Called before the first entry of a run: builds (or finds in the cache) the pattern
  /// over the run's convexes (the entries held kept) or, when a statement's space is
  /// reduced, moves the entries to the entry-by-entry storage. Outside a run the pattern
  /// is empty.
  void prepare() {
    if (!ready_) prepare_run();
  }
  bool entry_by_entry() const { return by_entry_; }
  lavo::col_matrix<lavo::wsvector<double>> &entry_storage() { return *ws_; }
  /// The block of statement s on convex cv; "out of range" for a convex the run does not
  /// visit or outside a run.
  const block &block_of(size_type s, size_type cv) const {
    if (s >= nstatements_ || cv >= ncv_slots_) missing_entry();
    const block &b = blocks_[std::size_t(s) * ncv_slots_ + cv];
    if (b.offset == std::size_t(-1)) missing_entry();
    return b;
  }
  /// Positions in the values, read through a block's offset; null when the run has no
  /// table (a pattern met for the first time): `locate` finds them.
  const size_type *positions() const { return positions_; }
  /// The places of the entries (dr[i], dc[j]) in the values, at pos[i * nc + j].
  void locate(const dof_span &dr, const dof_span &dc, size_type *pos) const;
  /// True when the run has no table but the places of its entries were recorded while
  /// its columns were built (then `recorded_places` answers, without a search).
  bool has_recorded_places() const { return offsets_.size() != 0; }
  /// The places of statement s's entries on convex cv, whose column dofs are dc: fills
  /// column_start[j] (room for 255), the place of column dc[j]'s first entry, and nr, the
  /// row count; entry (i, j) then lies d[i * nc + j] places past column_start[j], d the
  /// block returned. "out of range" for a convex the run does not visit.
  const std::uint8_t *recorded_places(size_type s, size_type cv, const dof_span &dc, size_type *column_start,
                                      size_type &nr) const;
  double *values() { return pr_.data(); }

private:
  [[noreturn]] static void missing_entry();
  void prepare_run();
  void build_columns(const convex_list &convexes, bool record);
  void build_table(const convex_list &convexes, pattern &out) const;
  void use_pattern(std::shared_ptr<const pattern> p);
  void to_entry_storage();
  void from_entry_storage();
  void drop_zeros();
  void forget_pattern();
  void forget_entries();

  size_type nr_, nc_;
  std::vector<std::pair<const mesh_fem *, const mesh_fem *>> sources_;
  // Compressed columns: rows ir_[jc_[c] .. jc_[c+1]) of column c, values pr_ alike.
  std::vector<size_type> jc_;
  c_block<size_type> ir_;
  c_block<double> pr_;
  // The pattern the entries are laid out in and its table (shared with the cache).
  std::shared_ptr<const pattern> pattern_;
  const block *blocks_ = nullptr;
  const size_type *positions_ = nullptr;
  size_type nstatements_ = 0, ncv_slots_ = 0;
  // The places recorded while a first run's columns are built (it makes no table): the
  // block of statement s on convex cv starts at (s * recorded_slots_ + cv) *
  // recorded_stride_ with its row and column counts (nr, nc), then entry (i, j) lies
  // offsets_[2 + i * nc + j] places past the start of column dc[j]. Empty when a convex
  // or a column is too large for a byte.
  c_block<std::uint8_t> offsets_;
  size_type recorded_slots_ = 0, recorded_stride_ = 0;
  std::unique_ptr<lavo::col_matrix<lavo::wsvector<double>>> ws_;
  bool by_entry_ = false, ready_ = false;
  std::uint64_t serial_ = 0;
  const convex_list *run_convexes_ = nullptr;  // during a run only
};

template <> class asm_mat<asm_compressed_matrix> : public base_asm_mat {
public:
  explicit asm_mat(asm_compressed_matrix &m) : m_(&m) {}
  ATN *create_output(ATN_tensor &child, const mesh_fem &rows, const mesh_fem &cols) override;
  asm_compressed_matrix &mat() const { return *m_; }

private:
  asm_compressed_matrix *m_;
};

/// Makes compressed output matrices; owns them and their wrappers.
template <> class mat_factory<asm_compressed_matrix> : public base_mat_factory {
public:
  base_asm_mat *create_matrix(size_type nr, size_type nc) override;
  size_type size() const { return size_type(matrices.size()); }
  asm_compressed_matrix &matrix(size_type i) { return *matrices[i]; }

private:
  std::deque<std::unique_ptr<asm_compressed_matrix>> matrices;
  std::deque<asm_mat<asm_compressed_matrix>> wrappers;
};

} // namespace velmor

#endif
