/*
 * Keeps one sparse matrix as write-optimised or compressed columns, real or complex, either owned
 * or borrowed from a host record. storage_ and value_type_ name the current form, and one of four
 * owned slots holds the data unless it is still the record's. Conversions build the new form from
 * the old one, install it, and only then release the old slot and update the tag. A borrowed
 * record is read through compressed views and is not written; making it complex copies it into an
 * owned matrix.
 */
#include "interface/core/velmorint_gsparse.h"

#include <utility>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_finite_system.h"
#include "interface/core/velmorint.h"

namespace velmorint {

namespace {

const char *const gsparse_source = "..\\..\\interface\\src\\velmorint_gsparse";
const char *const gsparse_header = "interface\\src\\velmorint_gsparse";

// The record's index arrays are signed 32-bit, the library's unsigned 32-bit: the same
// words, all non-negative in a well-formed record.
const lavo::size_type *as_index(const int32_t *p) { return reinterpret_cast<const lavo::size_type *>(p); }

// The last column pointer minus the first gives the count, so {0, 2, 2, 5} means 5 entries in
// three columns. An empty pointer array counts as none.
lavo::size_type native_nnz(const vmi_array *t) {
  const vmi_sparse &sp = t->storage.vmi_storage_u.sp;
  return sp.jc_len ? lavo::size_type(sp.jc[sp.jc_len - 1] - sp.jc[0]) : 0;
}

// Copies a compressed matrix into write-optimised columns; zero values are not stored.
template <typename T, typename REF> void fill_wsc(lavo::col_matrix<lavo::wsvector<T>> &w, const REF &c) {
  // Stored zeros are dropped here, so nnz() can shrink when a matrix goes from compressed to
  // write-optimised form. The end hint makes each insertion cheap as long as row indices ascend
  // within a column.
  for (lavo::size_type j = 0; j < c.nc; ++j) {
    auto &col = w.col(j).base();
    for (lavo::size_type k = c.jc[j]; k < c.jc[j + 1]; ++k)
      if (!lavo::is_zero(c.pr[k])) col.emplace_hint(col.end(), c.ir[k], T(c.pr[k]));
  }
}

// A complex copy of a real compressed matrix: same pattern, imaginary parts 0.
void fill_complex_csc(lavo::csc_matrix<std::complex<double>> &z, const lavo::csc_matrix_ref<double> &r) {
  // Column pointers may start above 0, so they are rebased: {2, 3, 5} becomes {0, 1, 3}, and the
  // three entries are copied from offset 2.
  const lavo::size_type base = r.jc[0], n = r.jc[r.nc] - base;
  z.nr = r.nr;
  z.nc = r.nc;
  z.jc.resize(size_t(r.nc) + 1);
  for (lavo::size_type j = 0; j <= r.nc; ++j) z.jc[j] = r.jc[j] - base;
  z.ir.assign(r.ir + base, r.ir + base + n);
  z.pr.assign(r.pr + base, r.pr + base + n);
  // Never empty arrays, as the compressed matrix's own constructors keep them.
  if (n == 0) {
    z.ir.assign(1, 0);
    z.pr.assign(1, 0.0);
  }
}

} // namespace

sparse_storage::sparse_storage() = default;

// Keeps the pointer without copying the record, which must therefore outlive this object for as
// long as it is read.
sparse_storage::sparse_storage(const vmi_array *native) {
  if (!native || native->storage.type != VMI_SPARSE) throw_internal_error(gsparse_source, 32);
  native_ = native;
  storage_ = CSC;
  value_type_ = native->storage.vmi_storage_u.sp.is_complex ? COMPLEX : REAL;
}

sparse_storage::~sparse_storage() = default;

// k is 0 for rows and 1 for columns. Owned slots are asked before the record, so a converted copy
// answers for itself; with neither, the extent is 0.
lavo::size_type sparse_storage::extent(int k) const {
  auto of = [k](const auto &m) -> lavo::size_type { return k ? m->ncols() : m->nrows(); };
  if (wsc_r_) return of(wsc_r_);
  if (wsc_c_) return of(wsc_c_);
  if (csc_r_) return of(csc_r_);
  if (csc_c_) return of(csc_c_);
  if (native_) return native_->dims[k];
  return 0;
}

lavo::size_type sparse_storage::nrows() const { return extent(0); }

lavo::size_type sparse_storage::ncols() const { return extent(1); }

lavo::size_type sparse_storage::nnz() const {
  switch (storage_) {
  case WSC:
    return wsc_r_ ? wsc_r_->nnz() : wsc_c_ ? wsc_c_->nnz() : 0;
  case CSC:
    if (csc_r_) return csc_r_->nnz();
    if (csc_c_) return csc_c_->nnz();
    return native_ ? native_nnz(native_) : 0;
  default:
    throw_internal_error(gsparse_source, 133);
  }
}

lavo::non_finite_entry sparse_storage::first_non_finite() const {
  const std::vector<double> no_vector;
  // Besides saving a scan, this return covers a matrix with no slot filled, for which the code
  // below would dereference a null pointer or throw.
  if (nnz() == 0) return lavo::non_finite_entry();
  if (storage_ == WSC)
    return wsc_r_ ? lavo::find_non_finite(*wsc_r_, no_vector) : lavo::find_non_finite(*wsc_c_, no_vector);
  return is_complex() ? lavo::find_non_finite(cplx_csc(), no_vector) : lavo::find_non_finite(real_csc(), no_vector);
}

// Fills one slot and leaves the other three alone. Because extent() tests the slots in a fixed
// order, a matrix left over from another form could answer for the new one, so drop it first, as
// take() does.
void sparse_storage::allocate(int storage, lavo::size_type rows, lavo::size_type columns, int value_type) {
  if (storage != WSC && storage != CSC) throw_internal_error(gsparse_source, value_type == COMPLEX ? 84 : 78);
  value_type_ = value_type;
  storage_ = storage;
  if (value_type == COMPLEX) {
    if (storage == WSC) wsc_c_.reset(new t_wscmat_c(rows, columns));
    else csc_c_.reset(new t_cscmat_c(rows, columns));
  } else {
    if (storage == WSC) wsc_r_.reset(new t_wscmat_r(rows, columns));
    else csc_r_.reset(new t_cscmat_r(rows, columns));
  }
}

// Releases one slot but changes neither tag; the conversions set storage_ themselves afterwards.
void sparse_storage::deallocate(int storage, int value_type) {
  if (storage != WSC && storage != CSC) throw_internal_error(gsparse_source, value_type == COMPLEX ? 100 : 94);
  if (value_type == COMPLEX) {
    if (storage == WSC) wsc_c_.reset();
    else csc_c_.reset();
  } else {
    if (storage == WSC) wsc_r_.reset();
    else csc_r_.reset();
  }
}

void sparse_storage::destroy_storage() {
  wsc_r_.reset();
  wsc_c_.reset();
  csc_r_.reset();
  csc_c_.reset();
}

// slot must be the member that storage and value_type select, since allocate() fills it just
// before the swap. The caller's matrix receives the fresh 0 x 0 one in exchange, so the contents
// move without being copied.
template <class M> void sparse_storage::take(std::unique_ptr<M> &slot, M &m, int storage, int value_type) {
  destroy_storage();
  allocate(storage, 0, 0, value_type);
  slot->swap(m);
}

void sparse_storage::take_real_wsc(t_wscmat_r &m) { take(wsc_r_, m, WSC, REAL); }
void sparse_storage::take_complex_wsc(t_wscmat_c &m) { take(wsc_c_, m, WSC, COMPLEX); }
void sparse_storage::take_real_csc(t_cscmat_r &m) { take(csc_r_, m, CSC, REAL); }
void sparse_storage::take_complex_csc(t_cscmat_c &m) { take(csc_c_, m, CSC, COMPLEX); }

void sparse_storage::to_wsc() {
  // The borrowed record is read-only; once converted to complex it is no longer the data.
  if (native_ && storage_ == CSC && !csc_r_ && !csc_c_) throw_internal_error(gsparse_source, 139);
  if (storage_ == WSC) return;
  if (storage_ != CSC) throw_internal_error(gsparse_source, 148);
  // The sizes are read while the compressed form is still the one extent() finds.
  const lavo::size_type m = nrows(), n = ncols();
  if (value_type_ == COMPLEX) {
    std::unique_ptr<t_wscmat_c> w(new t_wscmat_c(m, n));
    fill_wsc(*w, cplx_csc());
    wsc_c_ = std::move(w);
  } else {
    std::unique_ptr<t_wscmat_r> w(new t_wscmat_r(m, n));
    fill_wsc(*w, real_csc());
    wsc_r_ = std::move(w);
  }
  // Must follow the copy, because the view used to fill the new matrix points into this slot.
  deallocate(CSC, value_type_);
  storage_ = WSC;
}

// A borrowed record is already compressed and returns at once. If the write-optimised slot is
// empty, the result is a default-constructed compressed matrix.
void sparse_storage::to_csc() {
  if (storage_ == CSC) return;
  if (storage_ != WSC) throw_internal_error(gsparse_source, 161);
  if (value_type_ == COMPLEX) {
    std::unique_ptr<t_cscmat_c> c(new t_cscmat_c());
    if (wsc_c_) c->init_from(*wsc_c_);
    csc_c_ = std::move(c);
  } else {
    std::unique_ptr<t_cscmat_r> c(new t_cscmat_r());
    if (wsc_r_) c->init_from(*wsc_r_);
    csc_r_ = std::move(c);
  }
  deallocate(WSC, value_type_);
  storage_ = CSC;
}

void sparse_storage::to_complex() {
  if (value_type_ == COMPLEX) return;
  if (storage_ == WSC) {
    const lavo::size_type m = nrows(), n = ncols();
    std::unique_ptr<t_wscmat_c> w(new t_wscmat_c(m, n));
    if (wsc_r_)
      for (lavo::size_type j = 0; j < n; ++j) {
        // Source entries are visited in the container's own order, so each one is appended at the
        // end.
        auto &col = w->col(j).base();
        for (const auto &e : wsc_r_->col(j).base()) col.emplace_hint(col.end(), e.first, e.second);
      }
    wsc_c_ = std::move(w);
    wsc_r_.reset();
  } else {
    std::unique_ptr<t_cscmat_c> c(new t_cscmat_c());
    // real_csc() yields either the record or the owned matrix, so both are converted by the same
    // call.
    fill_complex_csc(*c, real_csc());
    csc_c_ = std::move(c);
    csc_r_.reset();
  }
  // A native record stays referenced but is no longer read: its values are real.
  value_type_ = COMPLEX;
}

sparse_storage::t_cscref_r sparse_storage::real_csc() const {
  // The view takes columns before rows, the reverse of the owned matrices' constructors. It
  // borrows the arrays, so it is valid only while their owner keeps them.
  if (native_ && !native_->storage.vmi_storage_u.sp.is_complex) {
    const vmi_sparse &sp = native_->storage.vmi_storage_u.sp;
    return t_cscref_r(sp.pr, as_index(sp.ir), as_index(sp.jc), native_->dims[1], native_->dims[0]);
  }
  if (csc_r_) return csc_r_->ref();
  throw_internal_error(gsparse_header, 78);
}

sparse_storage::t_cscref_c sparse_storage::cplx_csc() const {
  // A real record fails this test even after to_complex(), which leads to the owned copy in
  // csc_c_. The cast relies on values stored as (re, im) pairs.
  if (native_ && native_->storage.vmi_storage_u.sp.is_complex) {
    const vmi_sparse &sp = native_->storage.vmi_storage_u.sp;
    return t_cscref_c(reinterpret_cast<const std::complex<double> *>(sp.pr), as_index(sp.ir), as_index(sp.jc),
                      native_->dims[1], native_->dims[0]);
  }
  if (csc_c_) return csc_c_->ref();
  throw_internal_error(gsparse_header, 93);
}

// Gives write access to the columns themselves, so the matrix must already be in write-optimised
// real form; the reference dies with the next conversion that releases the slot.
sparse_storage::t_wscmat_r &sparse_storage::real_wsc() {
  if (!wsc_r_) throw_internal_error(__FILE__, __LINE__);
  return *wsc_r_;
}

sparse_storage::t_wscmat_c &sparse_storage::cplx_wsc() {
  if (!wsc_c_) throw_internal_error(__FILE__, __LINE__);
  return *wsc_c_;
}

// Tags, slots and record pointer have to travel together, since a tag that disagrees with the
// filled slot would make the readers miss the data.
void sparse_storage::swap(sparse_storage &o) noexcept {
  std::swap(value_type_, o.value_type_);
  std::swap(storage_, o.storage_);
  wsc_r_.swap(o.wsc_r_);
  wsc_c_.swap(o.wsc_c_);
  csc_r_.swap(o.csc_r_);
  csc_c_.swap(o.csc_c_);
  std::swap(native_, o.native_);
}

// Each new object starts with a storage of its own, so storage_ is not null after construction.
velmorint_gsparse::velmorint_gsparse() : storage_(std::make_shared<sparse_storage>()) {}

} // namespace velmorint
