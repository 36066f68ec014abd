// The interface's sparse matrix: a workspace object (class vmSpmat) holding a real or
// complex matrix either write-optimised (a col_matrix of wsvector columns: cheap to fill)
// or compressed by columns (a csc_matrix: compact and fast to read), or else a borrowed
// native sparse record handed over by the host.
#ifndef VELMORINT_GSPARSE_H
#define VELMORINT_GSPARSE_H

#include <complex>
#include <memory>

#include "lavo/lavo_fwd.h"
#include "interface/core/velmorint_workspace.h"
#include "interface/core/vmi_array.h"

namespace lavo {
struct non_finite_entry;
}

namespace velmorint {

/// The matrix of a velmorint_gsparse. In normal use exactly one matrix is held: the one
/// of the current value type and storage, or for a native wrapper only the record.
class sparse_storage {
public:
  enum { REAL = 0, COMPLEX = 1 };
  enum { WSC = 0, CSC = 1 };
  typedef lavo::col_matrix<lavo::wsvector<double>> t_wscmat_r;
  typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> t_wscmat_c;
  typedef lavo::csc_matrix<double> t_cscmat_r;
  typedef lavo::csc_matrix<std::complex<double>> t_cscmat_c;
  typedef lavo::csc_matrix_ref<double> t_cscref_r;
  typedef lavo::csc_matrix_ref<std::complex<double>> t_cscref_c;

  /// Real, write-optimised, nothing held.
  sparse_storage();
  /// Borrows a VMI_SPARSE record (any other type: internal error 32). The record stays
  /// its owner's and must outlive the storage; the storage is CSC of the record's type.
  explicit sparse_storage(const vmi_array *native);
  ~sparse_storage();
  sparse_storage(const sparse_storage &) = delete;
  sparse_storage &operator=(const sparse_storage &) = delete;

  int value_type() const { return value_type_; }
  int storage() const { return storage_; }
  bool is_complex() const { return value_type_ == COMPLEX; }
  const vmi_array *native() const { return native_; }

  /// Dimensions of the first held matrix (real WSC, complex WSC, real CSC, complex CSC,
  /// native record); 0 when nothing is held.
  lavo::size_type nrows() const;
  lavo::size_type ncols() const;
  /// Number of stored entries of the current storage.
  lavo::size_type nnz() const;
  /// The first stored value of the current matrix, column after column, that is not a
  /// finite number (lavo/lavo_finite_system.h); found false when there is none.
  lavo::non_finite_entry first_non_finite() const;

  /// Sets value type and storage and holds a new empty rows x columns matrix of that kind
  /// (replacing one of the same kind).
  void allocate(int storage, lavo::size_type rows, lavo::size_type columns, int value_type);
  /// Frees the matrix of that kind, if held.
  void deallocate(int storage, int value_type);
  /// Frees every owned matrix; a native record stays.
  void destroy_storage();

  /// Take over the contents of m (left empty); whatever was held before is freed.
  void take_real_wsc(t_wscmat_r &m);
  void take_complex_wsc(t_wscmat_c &m);
  void take_real_csc(t_cscmat_r &m);
  void take_complex_csc(t_cscmat_c &m);

  /// Write-optimised storage (a native record cannot become one: internal error 139).
  void to_wsc();
  /// Compressed-column storage.
  void to_csc();
  /// Complex values, keeping the storage; a complex matrix stays as it is.
  void to_complex();

  /// Read-only compressed-column views of the native record or of the owned CSC matrix
  /// of that value type (call to_csc first); internal error when there is none.
  t_cscref_r real_csc() const;
  t_cscref_c cplx_csc() const;

  /// The owned write-optimised matrices, for commands that write entries (call to_wsc
  /// first); internal error when the matrix is not held.
  t_wscmat_r &real_wsc();
  t_wscmat_c &cplx_wsc();

  /// Exchanges every field.
  void swap(sparse_storage &o) noexcept;

private:
  /// The number of rows (k = 0) or of columns (k = 1) of nrows and ncols.
  lavo::size_type extent(int k) const;
  /// The take_ operations: m's contents into slot, the matrix of that storage and type.
  template <class M> void take(std::unique_ptr<M> &slot, M &m, int storage, int value_type);

  int value_type_ = REAL;
  int storage_ = WSC;
  std::unique_ptr<t_wscmat_r> wsc_r_;
  std::unique_ptr<t_wscmat_c> wsc_c_;
  std::unique_ptr<t_cscmat_r> csc_r_;
  std::unique_ptr<t_cscmat_c> csc_c_;
  const vmi_array *native_ = nullptr;
};

typedef std::shared_ptr<sparse_storage> psparse_storage;

/// The workspace object of a sparse matrix (class id 17, "vmSpmat"). Its storage is shared
/// with those who asked for it and freed when the last holder lets go.
class velmorint_gsparse : public velmor_object {
public:
  velmorint_gsparse();
  id_type class_id() const override { return SPMAT_CLASS_ID; }

  sparse_storage &storage() { return *storage_; }
  const sparse_storage &storage() const { return *storage_; }
  const psparse_storage &shared_storage() const { return storage_; }

private:
  psparse_storage storage_;
};

} // namespace velmorint

#endif
