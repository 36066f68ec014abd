/*
 * Solves sparse linear systems with SuperLU, for real and complex values, by two routes. The
 * one-shot route factorises, solves, estimates the condition number and releases everything in a
 * single call. The kept route factorises once without a right-hand side, then serves repeated
 * solves that read rhs_ and write sol_, reusing the stored factors, permutations and scalings, so
 * it needs a successful build first. Both check the matrix, order its columns themselves with an
 * interruption poll on either side, and turn a nonzero SuperLU info into an exception.
 */
#include "velmor/velmor_superlu.h"

#include <climits>

#include <superlu/slu_ddefs.h>
#include <superlu/slu_zdefs.h>

#include "velmor/velmor_superlu_interrupt.h"

namespace lavo {

namespace {

// The d and z routines of SuperLU behind one interface.
template <typename T> struct slu;
template <> struct slu<double> {
  typedef double S;
  static void gssvx(superlu_options_t *o, SuperMatrix *A, int *pc, int *pr, int *et, char *eq, double *R,
                    double *C, SuperMatrix *L, SuperMatrix *U, SuperMatrix *B, SuperMatrix *X, double *rpg,
                    double *rcond, double *ferr, double *berr, GlobalLU_t *glu, mem_usage_t *mem,
                    SuperLUStat_t *st, int *info) {
    dgssvx(o, A, pc, pr, et, eq, R, C, L, U, nullptr, 0, B, X, rpg, rcond, ferr, berr, glu, mem, st, info);
  }
  static void create_compcol(SuperMatrix *A, int m, int n, int nnz, double *v, int *ri, int *cp) {
    dCreate_CompCol_Matrix(A, m, n, nnz, v, ri, cp, SLU_NC, SLU_D, SLU_GE);
  }
  static void create_dense(SuperMatrix *X, int m, int n, double *x, int ld) {
    dCreate_Dense_Matrix(X, m, n, x, ld, SLU_DN, SLU_D, SLU_GE);
  }
};
template <> struct slu<std::complex<double>> {
  typedef doublecomplex S;
  static void gssvx(superlu_options_t *o, SuperMatrix *A, int *pc, int *pr, int *et, char *eq, double *R,
                    double *C, SuperMatrix *L, SuperMatrix *U, SuperMatrix *B, SuperMatrix *X, double *rpg,
                    double *rcond, double *ferr, double *berr, GlobalLU_t *glu, mem_usage_t *mem,
                    SuperLUStat_t *st, int *info) {
    zgssvx(o, A, pc, pr, et, eq, R, C, L, U, nullptr, 0, B, X, rpg, rcond, ferr, berr, glu, mem, st, info);
  }
  static void create_compcol(SuperMatrix *A, int m, int n, int nnz, std::complex<double> *v, int *ri, int *cp) {
    // std::complex<double> and doublecomplex both hold the real part followed by the imaginary
    // part, so the arrays are passed by cast, without a copy.
    zCreate_CompCol_Matrix(A, m, n, nnz, reinterpret_cast<doublecomplex *>(v), ri, cp, SLU_NC, SLU_Z, SLU_GE);
  }
  static void create_dense(SuperMatrix *X, int m, int n, std::complex<double> *x, int ld) {
    zCreate_Dense_Matrix(X, m, n, reinterpret_cast<doublecomplex *>(x), ld, SLU_DN, SLU_Z, SLU_GE);
  }
};

// Marks a cancelled run in an info variable. SuperLU's own values are 0, a small negative argument
// number or a positive pivot or memory report, so this one cannot be mistaken for them.
const int cancelled_info = -333333333;

// SuperLU indexes with int: refuse what does not fit before any work.
template <typename T> void check_matrix(const csc_matrix<T> &a) {
  LAVO_ASSERT_THROW(a.nnz() != 0, "Cannot factor a matrix full of zeros!");
  LAVO_ASSERT_THROW(a.ncols() == a.nrows(), "Cannot factor a non-square matrix");
  LAVO_ASSERT_THROW(a.ncols() <= size_type(INT_MAX) && a.nnz() <= size_type(INT_MAX),
                    "SuperLU cannot factor a matrix of 2^31 or more rows or entries");
}
template <typename T> void check_structural_rank(const csc_matrix<T> &a);

// A column or a row without any stored entry makes the matrix singular whatever the values,
// and the packaged factorisation may fault on it instead of reporting it: it is reported here
// as the factorisation would, with the 1-based number of the first such column (or row).
template <typename T> void check_structural_rank(const csc_matrix<T> &a) {
  const size_type n = a.ncols();
  // With jc = {0, 2, 2, 3}, column 1 starts and ends at 2, so the error says info=2.
  for (size_type j = 0; j < n; ++j)
    if (a.jc[j + 1] == a.jc[j]) LAVO_THROW_ERROR("SuperLU solve failed: info=" << j + 1);
  std::vector<bool> row_seen(n, false);
  for (size_type p = 0; p < a.nnz(); ++p) row_seen[a.ir[p]] = true;
  for (size_type i = 0; i < n; ++i)
    if (!row_seen[i]) LAVO_THROW_ERROR("SuperLU solve failed: info=" << i + 1);
}

void check_interruption() { LAVO_ASSERT_THROW(!handle_velmor_callback(), "SuperLU was cancelled."); }

// Every stored (i, j) has a stored (j, i): the row indices of each column are sorted.
template <typename T> bool structurally_symmetric(const csc_matrix<T> &a) {
  const size_type *jc = a.jc.data(), *ir = a.ir.data();
  for (size_type j = 0; j < a.ncols(); ++j)
    for (size_type p = jc[j]; p < jc[j + 1]; ++p) {
      const size_type i = ir[p];
      if (i == j) continue;
      // Entry (i, j) has its mirror if j appears among the rows of column i. Using a row index as
      // a column index needs a square matrix, which check_matrix has ensured by now.
      if (!std::binary_search(ir + jc[i], ir + jc[i + 1], j)) return false;
    }
  return true;
}

// The ordering of perm_c, computed here so that the interruption is polled around it.
// Symmetric patterns take MMD on A+Aᵀ and the symmetric mode; METIS is never asked for
// (not built into the packaged library, whose ordering would end the process).
template <typename T>
void order_columns(SuperMatrix &A, const csc_matrix<T> &a, int permc_spec, superlu_options_t &options, int *perm_c) {
  colperm_t spec;
  switch (permc_spec) {
  case superlu_mmd_ata: spec = MMD_ATA; break;
  case superlu_mmd_at_plus_a: spec = MMD_AT_PLUS_A; break;
  case superlu_colamd: spec = COLAMD; break;
  default: spec = NATURAL; break;
  }
  options.SymmetricMode = NO;
  // A natural ordering is kept as asked, even for a symmetric pattern. Any other request gives way
  // to MMD_AT_PLUS_A when the pattern is symmetric, including the COLAMD that build_owned passes.
  if (spec != NATURAL && structurally_symmetric(a)) {
    spec = MMD_AT_PLUS_A;
    options.SymmetricMode = YES;
  }
  check_interruption();
  get_perm_c(int(spec), &A, perm_c);
  check_interruption();
  options.ColPerm = MY_PERMC;
}

// Reinterprets the index array in place, so it holds only where size_type has the width of int;
// check_matrix keeps the values within int range.
template <typename T> int *int_array(std::vector<size_type> &v) { return reinterpret_cast<int *>(v.data()); }

void set_common_options(superlu_options_t &o, bool condition_number) {
  // The defaults come first because they fill the whole structure and would overwrite the choices
  // below. For the same reason this runs before order_columns, which sets SymmetricMode and
  // ColPerm.
  set_default_options(&o);
  o.Fact = DOFACT;
  o.Equil = YES;
  o.Trans = NOTRANS;
  o.IterRefine = NOREFINE;
  o.PrintStat = NO;
  o.SymmetricMode = NO;
  o.DiagPivotThresh = 1.0;
  o.PivotGrowth = NO;
  o.ConditionNumber = condition_number ? YES : NO;
}

[[noreturn]] void raise_info(int info) {
  if (info == cancelled_info) LAVO_THROW_ERROR("SuperLU was cancelled.");
  LAVO_THROW_ERROR("SuperLU solve failed: info=" << info);
}

// Releases what the driver allocated for L and U (lwork 0: SuperLU's own arrays).
void destroy_factors(SuperMatrix &L, SuperMatrix &U) {
  // A null Store means there is no factor to free, as when the ordering was interrupted before the
  // driver ran. Resetting both to null makes a second call harmless.
  if (L.Store) Destroy_SuperNode_Matrix(&L);
  if (U.Store) Destroy_CompCol_Matrix(&U);
  L.Store = nullptr;
  U.Store = nullptr;
}

// Works on copies of b and of the solution, so x is written only after success and may be the same
// array as b. The values of a are not preserved: with equilibration on, the driver may scale them
// in place.
template <typename T>
void solve_once(csc_matrix<T> &a, T *x, const T *b, double &rcond, int permc_spec) {
  rcond = 0;
  check_matrix(a);
  const int n = int(a.ncols()), nnz = int(a.nnz());
  // Warns from about half full: for n = 10, 50 entries give 100 / 10 = 10 and warn, while 49 give
  // 9 and do not. The 64-bit type keeps 2 * nnz from overflowing int.
  if ((2 * std::uint64_t(nnz)) / std::uint64_t(n) >= std::uint64_t(n))
    LAVO_WARNING(2, "CAUTION : it seems that SuperLU has a problem for nearly dense sparse matrices");
  check_structural_rank(a);
  superlu_options_t options;
  set_common_options(options, true);
  std::vector<T> bb(b, b + n), xx(n);
  std::vector<int> etree(n), perm_r(n), perm_c(n);
  std::vector<double> R(n), C(n);
  double ferr = 0, berr = 0, rpg = 0, rc = 0;
  char equed = 'B';
  SuperMatrix A, B, X, L, U;
  L.Store = U.Store = nullptr;
  slu<T>::create_compcol(&A, n, n, nnz, a.pr.data(), int_array<T>(a.ir), int_array<T>(a.jc));
  slu<T>::create_dense(&B, n, 1, bb.data(), n);
  slu<T>::create_dense(&X, n, 1, xx.data(), n);
  SuperLUStat_t stat;
  StatInit(&stat);
  GlobalLU_t glu;
  mem_usage_t mem;
  int info = 0;
  auto release = [&]() {
    Destroy_SuperMatrix_Store(&B);
    Destroy_SuperMatrix_Store(&X);
    Destroy_SuperMatrix_Store(&A);
    destroy_factors(L, U);
    StatFree(&stat);
  };
  try {
    order_columns(A, a, permc_spec, options, perm_c.data());
  } catch (...) {
    release();
    throw;
  }
  slu<T>::gssvx(&options, &A, perm_c.data(), perm_r.data(), etree.data(), &equed, R.data(), C.data(), &L, &U, &B,
                &X, &rpg, &rc, &ferr, &berr, &glu, &mem, &stat, &info);
  // A cancellation is noted only over a successful run, so a real failure keeps its own info.
  // rcond is set before the throw: 0 when cancelled, otherwise the estimate, which the caller can
  // read even if info reports a nearly singular matrix.
  if (info == 0 && handle_velmor_callback()) info = cancelled_info;
  rcond = info == cancelled_info ? 0.0 : rc;
  release();
  if (info != 0) raise_info(info);
  std::copy(xx.begin(), xx.end(), x);
}

} // namespace

void SuperLU_solve_csc(csc_matrix<double> &A, double *x, const double *b, double &rcond, int permc_spec) {
  solve_once(A, x, b, rcond, permc_spec);
}
void SuperLU_solve_csc(csc_matrix<std::complex<double>> &A, std::complex<double> *x, const std::complex<double> *b,
                       double &rcond, int permc_spec) {
  solve_once(A, x, b, rcond, permc_spec);
}

// ---------------------------------------------------------------- kept factorisation --

class SuperLU_factor_impl_common {
public:
  SuperLU_factor_impl_common() {
    A.Store = B.Store = X.Store = L.Store = U.Store = nullptr;
    set_default_options(&options);
  }
  virtual ~SuperLU_factor_impl_common() { free_supermatrices(); }

  void free_supermatrices() {
    // This frees the SuperMatrix headers, not the arrays they point to, which belong to vectors
    // outside them.
    if (B.Store) Destroy_SuperMatrix_Store(&B);
    if (X.Store) Destroy_SuperMatrix_Store(&X);
    if (A.Store) Destroy_SuperMatrix_Store(&A);
    A.Store = B.Store = X.Store = nullptr;
    destroy_factors(L, U);
    is_init = false;
  }

  // A factorisation fills L, U, equed, the permutations and the scalings, and a later solve hands
  // them back to the driver, so they must stay together and unchanged in between.
  SuperMatrix A, L, B, U, X;
  SuperLUStat_t stat;
  superlu_options_t options;
  GlobalLU_t glu;
  float memory_usage = 0;
  bool is_init = false;
  char equed = 'B';
  std::vector<int> etree, perm_r, perm_c;
  std::vector<double> R, C;
  double ferr = 0, berr = 0;
};

template <typename T> SuperLU_factor<T>::SuperLU_factor() : impl_(new SuperLU_factor_impl_common) {}
template <typename T> SuperLU_factor<T>::~SuperLU_factor() = default;

template <typename T> bool SuperLU_factor<T>::is_factored() const { return impl_->is_init; }
template <typename T> float SuperLU_factor<T>::memsize() const { return impl_->is_init ? impl_->memory_usage : 0; }

template <typename T> void SuperLU_factor<T>::check_transposition(int t) {
  LAVO_ASSERT_THROW(t >= 0 && t <= 2, "invalid value for transposition option");
}

// Factorises a local copy, since build_owned lets the driver scale the values; the caller's matrix
// stays as it was.
template <typename T> void SuperLU_factor<T>::build_with(const csc_matrix_ref<T> &A) {
  csc_matrix<T> a;
  a.init_from_csc_ref(A);
  build_owned(a);
}

// Drops the previous factors first, so a build that fails leaves the object unfactored and
// solve_in_place refuses it. On success B and X point into rhs_ and sol_, whose buffers must not
// be reallocated before the next build.
template <typename T> void SuperLU_factor<T>::build_owned(csc_matrix<T> &a) {
  SuperLU_factor_impl_common &f = *impl_;
  f.free_supermatrices();
  rhs_.assign(a.ncols(), T(0));
  sol_.assign(a.ncols(), T(0));
  check_matrix(a);
  check_structural_rank(a);
  const int n = int(a.ncols()), nnz = int(a.nnz());
  set_common_options(f.options, false);
  f.equed = 'B';
  f.etree.assign(n, 0);
  f.perm_r.assign(n, 0);
  f.perm_c.assign(n, 0);
  f.R.assign(n, 0.0);
  f.C.assign(n, 0.0);
  slu<T>::create_compcol(&f.A, n, n, nnz, a.pr.data(), int_array<T>(a.ir), int_array<T>(a.jc));
  // No right-hand side column: the driver equilibrates, orders and factorises only.
  slu<T>::create_dense(&f.B, n, 0, rhs_.data(), n);
  slu<T>::create_dense(&f.X, n, 0, sol_.data(), n);
  StatInit(&f.stat);
  int info = 0;
  try {
    order_columns(f.A, a, superlu_colamd, f.options, f.perm_c.data());
  } catch (...) {
    StatFree(&f.stat);
    f.free_supermatrices();
    throw;
  }
  double rpg = 0, rcond = 0;
  mem_usage_t mem;
  mem.for_lu = 0;
  slu<T>::gssvx(&f.options, &f.A, f.perm_c.data(), f.perm_r.data(), f.etree.data(), &f.equed, f.R.data(),
                f.C.data(), &f.L, &f.U, &f.B, &f.X, &rpg, &rcond, &f.ferr, &f.berr, &f.glu, &mem, &f.stat, &info);
  StatFree(&f.stat);
  if (info == 0 && handle_velmor_callback()) info = cancelled_info;
  f.memory_usage = mem.for_lu;
  // Replaces the zero-column headers by one-column ones over the same buffers, so a solve handles
  // exactly one right-hand side.
  Destroy_SuperMatrix_Store(&f.B);
  Destroy_SuperMatrix_Store(&f.X);
  slu<T>::create_dense(&f.B, n, 1, rhs_.data(), n);
  slu<T>::create_dense(&f.X, n, 1, sol_.data(), n);
  // The solves read none of A's arrays (no refinement, no condition estimate), and a goes
  // away with the caller: leave nothing that could point into it.
  NCformat *store = static_cast<NCformat *>(f.A.Store);
  store->nzval = nullptr;
  store->rowind = nullptr;
  store->colptr = nullptr;
  if (info != 0) {
    f.free_supermatrices();
    raise_info(info);
  }
  f.is_init = true;
}

template <typename T> void SuperLU_factor<T>::solve_in_place(int transposition) const {
  SuperLU_factor_impl_common &f = *impl_;
  LAVO_ASSERT_THROW(f.is_init, "SuperLU solve failed: no factorisation");
  // FACTORED makes the driver skip ordering and factorisation and use the stored results. The
  // method is const but writes the options, the statistics and the solution buffer, so two solves
  // on one object must not overlap.
  f.options.Fact = FACTORED;
  f.options.IterRefine = NOREFINE;
  f.options.Trans = transposition == 0 ? NOTRANS : (transposition == 1 ? TRANS : CONJ);
  double rpg = 0, rcond = 0;
  mem_usage_t mem;
  int info = 0;
  StatInit(&f.stat);
  slu<T>::gssvx(&f.options, &f.A, f.perm_c.data(), f.perm_r.data(), f.etree.data(), &f.equed, f.R.data(),
                f.C.data(), &f.L, &f.U, &f.B, &f.X, &rpg, &rcond, &f.ferr, &f.berr, &f.glu, &mem, &f.stat, &info);
  StatFree(&f.stat);
  if (info != 0) raise_info(info);
}

template class SuperLU_factor<double>;
template class SuperLU_factor<std::complex<double>>;

} // namespace lavo
