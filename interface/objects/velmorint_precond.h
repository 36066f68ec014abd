// The interface's preconditioner: a workspace object (class vmPrecond) that owns one
// gprecond record, real or complex, holding the kind of preconditioner and its factor, or,
// for the GSPARSE kind, sharing a sparse-matrix object whose product is the application.
#ifndef VELMORINT_PRECOND_H
#define VELMORINT_PRECOND_H

#include <complex>
#include <memory>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "interface/core/velmorint_arrays.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/core/velmorint_workspace.h"

namespace lavo {
template <typename M> class diagonal_precond;
template <typename M> class ildlt_precond;
template <typename M> class ildltt_precond;
template <typename M> class ilu_precond;
template <typename M> class ilut_precond;
template <typename T> class SuperLU_factor;
class iteration_controller;
} // namespace lavo

namespace velmorint {

class mexarg_in;
class mexargs_out;

/// What both scalar types share: the kind, the recorded size and the matrix object of the
/// GSPARSE kind.
struct gprecond_base {
  enum kind_type { IDENTITY = 0, DIAG, ILDLT, ILDLTT, ILU, ILUT, SUPERLU, GSPARSE };

  size_type nrows_ = 0, ncols_ = 0;
  kind_type kind = IDENTITY;
  /// GSPARSE: the storage of the sparse-matrix object (shared, so that later changes to
  /// the object reach the preconditioner). Null for the other kinds.
  psparse_storage gsparse;

  virtual ~gprecond_base();
  /// Bytes held: the record and what its kind holds.
  virtual std::size_t memsize() const = 0;
  /// The matrix object's counts for GSPARSE, otherwise the size recorded by the last
  /// linear solve that used the preconditioner (0 x 0 until then).
  size_type nrows() const;
  size_type ncols() const;
  void set_dimensions(size_type m, size_type n) {
    nrows_ = m;
    ncols_ = n;
  }
  /// "IDENTITY", "DIAG", "ILDLT", "ILDLTT", "ILU", "ILUT", "SUPERLU" or "GSPARSE".
  const char *kind_name() const;
};

/// The record of scalar type T: at most one factor, the one of `kind`, built over a
/// compressed-column view and owning its data.
template <typename T> struct gprecond : public gprecond_base {
  typedef lavo::csc_matrix_ref<T> matrix_type;
  std::unique_ptr<lavo::diagonal_precond<matrix_type>> diagonal;
  std::unique_ptr<lavo::ildlt_precond<matrix_type>> ildlt;
  std::unique_ptr<lavo::ildltt_precond<matrix_type>> ildltt;
  std::unique_ptr<lavo::ilu_precond<matrix_type>> ilu;
  std::unique_ptr<lavo::ilut_precond<matrix_type>> ilut;
  std::unique_ptr<lavo::SuperLU_factor<T>> superlu;

  gprecond();
  ~gprecond() override;
  std::size_t memsize() const override;

  /// Builds the factor of kind k (DIAG .. SUPERLU) from a; K and eps serve ILDLTT and ILUT.
  /// The library's errors pass through (the record then holds no factor).
  void build(kind_type k, const matrix_type &a, lavo::size_type K = 10, double eps = 1e-7);
};

/// w = M⁻¹ v (apply) or M⁻ᵀ v (apply_transposed) by the kind of p (the conjugate transpose
/// of a complex GSPARSE matrix). "dimensions mismatch" when the sizes do not fit. One
/// overload per pair of vectors the solvers and the query command pass.
#define VELMORINT_PRECOND_APPLY(T)                                                                                 \
  void apply(const gprecond<T> &p, const std::vector<T> &v, std::vector<T> &w);                                  \
  void apply(const gprecond<T> &p, const garray<T> &v, std::vector<T> &w);                                       \
  void apply(const gprecond<T> &p, const std::vector<T> &v, lavo::tab_ref_with_origin<T> w);                     \
  void apply(const gprecond<T> &p, const garray<T> &v, garray<T> &w);                                            \
  void apply_transposed(const gprecond<T> &p, const garray<T> &v, garray<T> &w);
VELMORINT_PRECOND_APPLY(double)
VELMORINT_PRECOND_APPLY(std::complex<double>)
#undef VELMORINT_PRECOND_APPLY

/// The workspace object (class id 15). Its value type is fixed at construction; a GSPARSE
/// preconditioner presents the value type of its matrix object instead.
class velmorint_precond : public velmor_object {
public:
  explicit velmorint_precond(bool complex_values);
  ~velmorint_precond() override;
  id_type class_id() const override { return PRECOND_CLASS_ID; }

  bool is_complex() const;
  /// The held record for data of the dummy's scalar type: "cannot use a COMPLEX
  /// preconditionner with REAL data" / "cannot use a REAL preconditionner with COMPLEX data"
  /// (library errors) otherwise.
  gprecond<double> &precond(double);
  gprecond<std::complex<double>> &precond(std::complex<double>);
  const gprecond_base &base() const { return *records_[complex_ ? 1 : 0]; }

  /// Makes this a GSPARSE preconditioner over the storage of a sparse-matrix object.
  void set_gsparse(const psparse_storage &s);

private:
  bool complex_;
  // records_[0] real, records_[1] complex: the one of the value type is always there; a
  // GSPARSE preconditioner has both, so that either scalar type reaches its matrix.
  std::unique_ptr<gprecond_base> records_[2];
};

/// Creates a preconditioner object of scalar type T (kind IDENTITY, size 0 x 0), registers
/// it in the current workspace, puts its handle in the next output and returns its record.
template <typename T> gprecond<T> &new_precond_object(mexargs_out &out);
extern template gprecond<double> &new_precond_object<double>(mexargs_out &);
extern template gprecond<std::complex<double>> &new_precond_object<std::complex<double>>(mexargs_out &);

/// Creates a GSPARSE preconditioner over the matrix object gs (not copied; registered and
/// output as above) and enters it among gs's users.
void new_gsparse_precond(velmorint_gsparse *gs, mexargs_out &out);

/// The preconditioner object of a vmPrecond handle; any other value is refused with the
/// argument conversion messages.
velmorint_precond *to_velmorint_precond(const mexarg_in &arg);

/// For tests: when set, called at every convergence test of the linear solve command's
/// solvers, before the interruption check (null in normal use).
extern void (*linsolve_test_hook)(const lavo::iteration_controller &);

} // namespace velmorint

#endif
