#include "lavo/velmor_superlu.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>
#include <utility>

#include <malloc.h>

#include <superlu/slu_ddefs.h>
#include <superlu/slu_zdefs.h>

#include "core/dal_large_blocks.h"
#include "core/lavo_out_of_memory.h"
#include "lavo/lavo_blas_report.h"
#include "lavo/lavo_condition_estimate.h"
#include "lavo/lavo_dependent_constraints.h"
#include "lavo/lavo_refinement.h"
#include "lavo/lavo_spread_schur.h"
#include "lavo/velmor_superlu_interrupt.h"
#include "lavo/velmor_superlu_memory.h"
#include "lavo/velmor_superlu_ordering.h"
#include "lavo/velmor_superlu_pivot_watch.h"
#include "lavo/velmor_superlu_road.h"

// Norms of a SuperLU matrix: in the library, not declared by its headers.
extern "C" double dlangs(char *norm, SuperMatrix *A);
extern "C" double zlangs(char *norm, SuperMatrix *A);

namespace lavo {

namespace {

// The d and z routines of SuperLU behind one interface. The expert driver is not used: it
// leaks its column-permuted matrix when the factorisation finds a zero pivot, so the steps
// it chains (equilibration, ordering, factorisation, condition estimate, solve) are called
// one by one and everything they allocate is released on every road.
template <typename T> struct slu {
  static constexpr bool real = std::is_same<T, double>::value;
  static_assert(real || std::is_same<T, std::complex<double>>::value, "SuperLU is used for double and complex");
  // SuperLU's own scalar and its type code; std::complex<double> has doublecomplex's layout.
  typedef std::conditional_t<real, double, doublecomplex> scalar;
  static constexpr Dtype_t dtype = real ? SLU_D : SLU_Z;
  // The routine of T's family among the d and z routines doing one step.
  template <typename D, typename Z> static constexpr auto pick(D d, Z z) {
    if constexpr (real)
      return d;
    else
      return z;
  }

  static void create_compcol(SuperMatrix *A, int m, int n, int nnz, T *v, int *ri, int *cp) {
    pick(dCreate_CompCol_Matrix, zCreate_CompCol_Matrix)(A, m, n, nnz, reinterpret_cast<scalar *>(v), ri, cp, SLU_NC,
                                                         dtype, SLU_GE);
  }
  static void create_dense(SuperMatrix *X, int m, int n, T *x, int ld) {
    pick(dCreate_Dense_Matrix, zCreate_Dense_Matrix)(X, m, n, reinterpret_cast<scalar *>(x), ld, SLU_DN, dtype, SLU_GE);
  }
  static void gsequ(SuperMatrix *A, double *R, double *C, double *rc, double *cc, double *amax, int *info) {
    pick(dgsequ, zgsequ)(A, R, C, rc, cc, amax, info);
  }
  static void laqgs(SuperMatrix *A, double *R, double *C, double rc, double cc, double amax, char *equed) {
    pick(dlaqgs, zlaqgs)(A, R, C, rc, cc, amax, equed);
  }
  static void gstrf(superlu_options_t *o, SuperMatrix *AC, int relax, int panel, int *etree, int *pc, int *pr,
                    SuperMatrix *L, SuperMatrix *U, GlobalLU_t *glu, SuperLUStat_t *st, int *info) {
    pick(dgstrf, zgstrf)(o, AC, relax, panel, etree, nullptr, 0, pc, pr, L, U, glu, st, info);
  }
  static void gstrs(trans_t t, SuperMatrix *L, SuperMatrix *U, int *pc, int *pr, SuperMatrix *B, SuperLUStat_t *st,
                    int *info) {
    pick(dgstrs, zgstrs)(t, L, U, pc, pr, B, st, info);
  }
  static double langs(SuperMatrix *A) {
    char one[] = "1";
    return pick(dlangs, zlangs)(one, A);
  }
  static void gscon(SuperMatrix *L, SuperMatrix *U, double anorm, double *rcond, SuperLUStat_t *st, int *info) {
    char one[] = "1";
    pick(dgscon, zgscon)(one, L, U, anorm, rcond, st, info);
  }
  static float factor_bytes(SuperMatrix *L, SuperMatrix *U) {
    mem_usage_t m;
    pick(dQuerySpace, zQuerySpace)(L, U, &m);
    return m.for_lu;
  }
};

const int cancelled_info = -333333333;

// SuperLU indexes with int: refuse what does not fit before any work.
template <typename T> void check_matrix(const csc_matrix_ref<T> &a) {
  LAVO_ASSERT_THROW(a.nnz() != 0, "Cannot factor a matrix full of zeros!");
  LAVO_ASSERT_THROW(a.ncols() == a.nrows(), "Cannot factor a non-square matrix");
  LAVO_ASSERT_THROW(a.ncols() <= size_type(INT_MAX) && a.nnz() <= size_type(INT_MAX),
                    "SuperLU cannot factor a matrix of 2^31 or more rows or entries");
}

// A column or a row without any stored entry makes the matrix singular whatever the values,
// and the packaged factorisation may fault on it instead of reporting it: it is reported here
// as the factorisation would, with the 1-based number of the first such column (or row); 0
// when there is none.
template <typename T> size_type first_empty_line(const csc_matrix_ref<T> &a) {
  const size_type n = a.ncols();
  for (size_type j = 0; j < n; ++j)
    if (a.jc[j + 1] == a.jc[j]) return j + 1;
  std::vector<bool> row_seen(n, false);
  for (size_type p = 0; p < a.nnz(); ++p) row_seen[a.ir[p]] = true;
  for (size_type i = 0; i < n; ++i)
    if (!row_seen[i]) return i + 1;
  return 0;
}
// A matrix whose pattern admits no nonzero diagonal under any row order (structurally
// singular: two constraints on the one unknown they share, each given twice) is singular
// whatever its values, and SuperLU's factorisation does not stop at the column that finds
// no row left to pivot on: it picks a row past the column's, breaking the row permutation,
// and its solves then write outside their vectors. The 1-based number of a column that a
// maximum matching of columns to rows leaves unmatched; 0 when every column is matched.
// Depth-first augmenting paths from each column (the diagonal tried first): on
// finite-element patterns nearly every column takes its diagonal at once, and the path of
// a multiplier is two steps long.
template <typename T> size_type first_unmatched_column(const csc_matrix_ref<T> &a) {
  const size_type n = a.ncols(), none = size_type(-1), *jc = a.jc, *ir = a.ir;
  // owner[r]: the column matched to row r; via[c]: the row through which the search
  // reached column c (owned by c, wanted by the column before it); stamp[c]: the search
  // that last reached c.
  std::vector<size_type> owner(n, none), via(n, none), stamp(n, none), next(n), path;
  std::vector<bool> matched(n, false);
  for (size_type j = 0; j < n; ++j) {
    const size_type *d = std::lower_bound(ir + jc[j], ir + jc[j + 1], j);
    if (d != ir + jc[j + 1] && *d == j) owner[j] = j, matched[j] = true;
  }
  for (size_type j0 = 0; j0 < n; ++j0) {
    if (matched[j0]) continue;
    path.assign(1, j0);
    stamp[j0] = j0;
    next[j0] = jc[j0];
    size_type free_row = none;
    while (!path.empty()) {
      const size_type c = path.back();
      for (size_type p = jc[c]; p < jc[c + 1] && free_row == none; ++p)
        if (owner[ir[p]] == none) free_row = ir[p];
      if (free_row != none) break;
      bool advanced = false;
      while (next[c] < jc[c + 1] && !advanced) {
        const size_type r = ir[next[c]++], o = owner[r];
        if (stamp[o] == j0) continue;
        stamp[o] = j0;
        via[o] = r;
        next[o] = jc[o];
        path.push_back(o);
        advanced = true;
      }
      if (!advanced) path.pop_back();
    }
    if (free_row == none) return j0 + 1;
    // The last column takes the free row; each before it the row its successor held.
    for (size_type k = path.size(); k-- > 0;) {
      const size_type c = path[k], r = k + 1 < path.size() ? via[path[k + 1]] : free_row;
      owner[r] = c;
    }
    matched[j0] = true;
  }
  return 0;
}
// The first empty column or row, or else the first column left unmatched (1-based); 0 for
// a pattern of full structural rank.
template <typename T> size_type structural_defect(const csc_matrix_ref<T> &a) {
  if (const size_type line = first_empty_line(a)) return line;
  return first_unmatched_column(a);
}
template <typename T> void check_structural_rank(const csc_matrix_ref<T> &a) {
  if (const size_type info = structural_defect(a)) SuperLU_raise_singular(info, a.ncols());
}

void check_interruption() { LAVO_ASSERT_THROW(!handle_velmor_callback(), "SuperLU was cancelled."); }

// The ordering's work (A+Aᵀ and the minimum degree's lists, tens of megabytes) is freed
// by then, but glibc keeps freed blocks below its raised mmap threshold in the heap, where
// they would stay resident through the factorisation that follows. Small orderings leave
// too little to be worth the walk over the heap.
const size_type large_ordering_entries = size_type(1) << 20;
void release_free_heap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Whether SuperLU's equilibration scales a matrix of these scaling figures (its rule: rows
// or columns whose scale ratio falls below 0.1, or a largest entry near under- or
// overflow). Read-only values are copied only then.
bool scales(double rowcnd, double colcnd, double amax) {
  const double small = dmach(const_cast<char *>("Safe minimum")) / dmach(const_cast<char *>("Precision"));
  return rowcnd < 0.1 || colcnd < 0.1 || amax < small || amax > 1.0 / small;
}

// Scales the rows `multipliers` of a's values by `scale`, and R alike (ones when empty).
template <typename T>
void scale_rows(const csc_matrix_ref<T> &a, T *values, const std::vector<size_type> &multipliers,
                const std::vector<double> &scale, std::vector<double> &R) {
  const size_type n = a.ncols(), *ir = a.ir;
  if (R.empty()) R.assign(n, 1.0);
  std::vector<double> row(n, 1.0);
  for (size_type k = 0; k < size_type(multipliers.size()); ++k) row[multipliers[k]] = scale[k];
  for (size_type k = 0; k < size_type(multipliers.size()); ++k) R[multipliers[k]] *= scale[k];
  for (size_type p = 0; p < a.jc[n]; ++p) values[p] *= row[ir[p]];
}

// The road's ordering into perm_c and its mode into the options (velmor_superlu_road.h),
// the interruption polled around the ordering. SuperLU's own METIS ordering is never asked
// for (not built into the packaged library, whose ordering would end the process): the
// dissection calls METIS itself. Returns whether most of the graph was ordered as a volume.
template <typename T>
bool order_columns(SuperMatrix &A, const csc_matrix_ref<T> &a, const superlu_road &road, superlu_options_t &options,
                   int *perm_c, const superlu_order *given) {
  options.SymmetricMode = road.symmetric_mode ? YES : NO;
  options.DiagPivotThresh = road.pivot_threshold;
  check_interruption();
  const size_type n = a.ncols();
  bool volume = false;
  if (road.order == superlu_column_order::superlu_own) {
    get_perm_c(road.superlu_ordering, &A, perm_c);
  } else if (given && size_type(given->perm_c.size()) == n) {
    std::copy(given->perm_c.begin(), given->perm_c.end(), perm_c);
    volume = given->volume;
  } else
    volume = nested_dissection(n, a.jc, a.ir, perm_c, road.multipliers,
                               road.order == superlu_column_order::dissection) > n / 2;
  if (a.nnz() >= large_ordering_entries) release_free_heap();
  check_interruption();
  options.ColPerm = MY_PERMC;
  return volume;
}

// Whether the factors took every pivot on the diagonal (in the symmetric mode, row i is
// pivot where column i is: perm_r = perm_c) and every pivot, U's diagonal, is positive.
// SuperLU keeps U's diagonal in L's supernodes, at the top of each of their columns' blocks.
template <typename T>
bool diagonal_pivots_positive(const SuperMatrix &L, const std::vector<int> &perm_r, const std::vector<int> &perm_c) {
  if constexpr (!std::is_same<T, double>::value) {
    return false;
  } else {
    if (perm_r != perm_c) return false;
    const SCformat &store = *static_cast<const SCformat *>(L.Store);
    const double *values = static_cast<const double *>(store.nzval);
    for (int s = 0; s <= store.nsuper; ++s) {
      const int first = store.sup_to_col[s], end = store.sup_to_col[s + 1];
      const int rows = store.rowind_colptr[first + 1] - store.rowind_colptr[first];
      const double *block = values + store.nzval_colptr[first];
      for (int k = 0; k < end - first; ++k)
        if (!(block[k * rows + k] > 0)) return false;
    }
    return true;
  }
}

// SuperLU only reads the pattern it is given.
int *int_array(const size_type *v) { return reinterpret_cast<int *>(const_cast<size_type *>(v)); }

// SuperLU's info: n, when known, tells a singular matrix (1..n + 1) from the other codes.
[[noreturn]] void raise_info(int info, int n = -1) {
  if (info == cancelled_info) LAVO_THROW_ERROR("SuperLU was cancelled.");
  if (n > 0 && info >= 1 && info <= n + 1) SuperLU_raise_singular(size_type(info), size_type(n));
  LAVO_THROW_ERROR("SuperLU solve failed: info=" << info);
}

// Whether a message of SuperLU's abort is about an allocation that failed ("SUPERLU_MALLOC
// fails for buf in intCalloc()", "malloc fails for ...").
bool names_allocation(const std::string &message) {
  std::string lower(message);
  for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("alloc") != std::string::npos;
}

// SuperLU's own argument errors are -1 to -14; a more negative info is a memory size that
// overflowed its int.
const int lowest_argument_info = -100;

// The factorisation's memory failures: info above n is the number of bytes allocated when an
// allocation failed, plus n; a size that overflowed comes back as a large negative info.
template <typename T> void check_factor_memory(int info, const csc_matrix_ref<T> &a) {
  const int n = int(a.ncols());
  if (info > n)
    LAVO_THROW_ERROR("SuperLU ran out of memory (" << info - n << " bytes allocated) factorising a system of " << n
                                                   << " unknowns and " << a.nnz() << " nonzeros");
  if (info < lowest_argument_info)
    LAVO_THROW_ERROR("SuperLU ran out of memory factorising a system of "
                     << n << " unknowns and " << a.nnz() << " nonzeros: its factors outgrow SuperLU's int sizes");
}

// BLAS messages are never printed (lavo_blas_report.h): an argument that BLAS refused inside a
// SuperLU step that reported no error of its own leaves its result unreliable.
[[noreturn]] void raise_blas_report(const char *step, const std::string &report) {
  LAVO_THROW_ERROR("SuperLU " << step << " failed: the BLAS refused an argument (" << report << ")");
}

} // namespace

// One factorisation: the factors, the permutations and the equilibration, and the work
// record of the solves.
class SuperLU_factor_impl_common {
public:
  SuperLU_factor_impl_common() {
    L.Store = U.Store = nullptr;
    set_default_options(&options);
    StatInit(&stat);
  }
  ~SuperLU_factor_impl_common() {
    free_supermatrices();
    StatFree(&stat);
  }
  void free_supermatrices() {
    if (L.Store) Destroy_SuperNode_Matrix(&L);
    if (U.Store) Destroy_CompCol_Matrix(&U);
    L.Store = U.Store = nullptr;
    is_init = false;
  }

  /// Factorises the matrix of pattern a and of stored values `values` (a's own or a copy
  /// of them, equilibrated in place; a's pattern is only read; null: a's own values, only
  /// read, copied first if they are to be equilibrated): orders its columns,
  /// factorises it, and estimates the reciprocal condition number when asked (rcond 0
  /// otherwise and on failure). Returns SuperLU's info (n + 1 when rcond is below the
  /// machine epsilon; the factors are then kept), or the cancelled code; the factors are
  /// kept only for 0 and n + 1.
  /// given: the order of a's pattern on this road, when already computed (or null).
  template <typename T>
  int factorise(const csc_matrix_ref<T> &a, T *values, int permc_spec, bool condition, double &rcond,
                const superlu_order *given = nullptr);

  /// x (n values, the right-hand side on entry) becomes the solution.
  template <typename T> int solve(T *x, int transposition);
  /// The same for `columns` right-hand sides of n values each, one after the other in x.
  template <typename T> int solve_many(T *x, int columns, int transposition);

  /// The reciprocal condition estimate of the matrix factorised once the rows of the
  /// multipliers are scaled back by 1/pivot_scale (the matrix as SuperLU's equilibration
  /// left it, of 1-norm anorm): Hager's estimate of the 1-norm of its inverse.
  template <typename T> double scaled_rcond(double anorm, const std::vector<double> &pivot_scale);

  SuperMatrix L, U;
  SuperLUStat_t stat;
  superlu_options_t options;
  GlobalLU_t glu;
  float memory_usage = 0;
  bool is_init = false;
  char equed = 'N';
  // Whether the symmetric mode numbered multipliers after their unknowns (the one-shot
  // solve then refines its solution).
  bool multipliers_after_unknowns = false;
  int n = 0;
  // What the last factorisation made of the trial of diagonal pivots.
  definite_trial_outcome trial;
  std::vector<int> etree, perm_r, perm_c;
  std::vector<double> R, C;
};

template <typename T>
int SuperLU_factor_impl_common::factorise(const csc_matrix_ref<T> &a, T *values, int permc_spec, bool condition,
                                          double &rcond, const superlu_order *given) {
  free_supermatrices();
  rcond = 0;
  check_matrix(a);
  check_structural_rank(a);
  n = int(a.ncols());
  set_default_options(&options);
  options.Fact = DOFACT;
  options.Equil = YES;
  options.Trans = NOTRANS;
  options.IterRefine = NOREFINE;
  options.PrintStat = NO;
  options.DiagPivotThresh = 1.0;
  options.PivotGrowth = NO;
  options.ConditionNumber = condition ? YES : NO;
  etree.assign(n, 0);
  perm_r.assign(n, 0);
  perm_c.assign(n, 0);
  R.assign(n, 1.0);
  C.assign(n, 1.0);
  SuperMatrix A;
  // SuperLU only reads the values of the caller's matrix (its interface is not const).
  slu<T>::create_compcol(&A, n, n, int(a.nnz()), values ? values : const_cast<T *>(a.pr), int_array(a.ir),
                         int_array(a.jc));
  struct store_guard {
    SuperMatrix &m;
    ~store_guard() { Destroy_SuperMatrix_Store(&m); }
  } a_guard{A};

  // Chosen from the values before any scaling: the definite trial reads their symmetry.
  const superlu_road road = choose_superlu_road(a, permc_spec);
  trial = definite_trial_outcome{};
  trial.tried = road.definite_trial;
  trial.shown_indefinite = road.shown_indefinite;
  trial.factorisations = 1;
  double rowcnd = 0, colcnd = 0, amax = 0;
  int info = 0;
  slu<T>::gsequ(&A, R.data(), C.data(), &rowcnd, &colcnd, &amax, &info);
  equed = 'N';
  dal::large_vector<T> scaled;  // the copy of read-only values that are to be scaled
  if (info == 0 && (values || scales(rowcnd, colcnd, amax))) {
    if (!values) {
      scaled.assign(a.pr, a.pr + a.nnz());
      static_cast<NCformat *>(A.Store)->nzval = scaled.data();
    }
    slu<T>::laqgs(&A, R.data(), C.data(), rowcnd, colcnd, amax, &equed);
  }
  // R holds a row scaling only when one applies: the multipliers' may yet.
  if (equed != 'R' && equed != 'B') R.clear();
  const std::vector<size_type> &multipliers = road.multipliers;
  const bool volume = order_columns(A, a, road, options, perm_c.data(), given);
  multipliers_after_unknowns = !multipliers.empty();
  // The rows of the multipliers scaled for the pivots' choice (all ones when none is), and
  // the norm of the matrix equilibrated without them, of which the condition is estimated.
  std::vector<double> pivot_scale;
  double anorm = -1;
  if (!multipliers.empty()) {
    NCformat &store = *static_cast<NCformat *>(A.Store);
    const std::vector<double> scale = multiplier_row_scales(a, static_cast<const T *>(store.nzval), multipliers);
    if (!scale.empty()) {
      if (condition) anorm = slu<T>::langs(&A);
      if (store.nzval == static_cast<const void *>(a.pr) && !values) {
        scaled.assign(a.pr, a.pr + a.nnz());
        store.nzval = scaled.data();
      }
      scale_rows(a, static_cast<T *>(store.nzval), multipliers, scale, R);
      equed = equed == 'C' || equed == 'B' ? 'B' : 'R';
      if (condition) {
        pivot_scale.assign(n, 1.0);
        for (size_type k = 0; k < size_type(multipliers.size()); ++k) pivot_scale[multipliers[k]] = scale[k];
      }
    }
  }
  // The scalings not applied are never read: their room goes before the factors come.
  if (equed != 'R' && equed != 'B') std::vector<double>().swap(R);
  if (equed != 'C' && equed != 'B') std::vector<double>().swap(C);

  SuperMatrix AC;
  sp_preorder(&options, &A, perm_c.data(), etree.data(), &AC);
  info = 0;
  clear_blas_report();
  // The factors of volumes outgrow SuperLU's first guess, made for the plane: they start
  // from a larger one. Under an address-space limit, SuperLU meets a refused block with
  // smaller ones, and where it lands depended on the limit's exact value (a guess granted
  // near the limit left no room for its growth). Each attempt is all or nothing instead
  // (superlu_block_record): it gets every block it asks for, or fails at the first refusal
  // and frees what SuperLU left allocated; the next starts from SuperLU's own guess, then
  // from half the last, down to the matrix's own size. So a factorisation that succeeds
  // under a limit succeeds under every larger one. SuperLU's abort on an allocation it
  // cannot do without (velmor_superlu_memory.cc) fails the attempt the same way.
  std::string aborted;  // what SuperLU gave up on, when not an allocation
  // The trial of diagonal pivots is watched (velmor_superlu_pivot_watch.h): it stops at the
  // first pivot off the diagonal or not positive, its factors then of no use.
  bool refused = false;
  const int own = std::max(1, sp_ienv(6));
  const auto factor_permuted = [&](bool watched) {
    for (int ratio = superlu_first_fill_ratio(volume, own);; ratio = ratio > own ? own : ratio / 2) {
      superlu_fill_guess guess(ratio, a.nnz());
      superlu_block_record made;
      std::optional<superlu_diagonal_watch> watch;
      if (watched) watch.emplace();
      info = 0;
      refused = false;
      try {
        slu<T>::gstrf(&options, &AC, sp_ienv(2), superlu_panel_width(a.ncols(), volume, sp_ienv(1)), etree.data(),
                      perm_c.data(), perm_r.data(), &L, &U, &glu, &stat, &info);
      } catch (const superlu_pivot_refused &) {
        refused = true;
      } catch (const superlu_abort &e) {
        // An allocation it could not do without: memory ran out, as SuperLU reports it, with
        // the bytes it held.
        if (names_allocation(e.what()))
          info = n + int(std::clamp<std::size_t>(made.bytes(), 1, std::size_t(INT_MAX - n)));
        else
          aborted = e.what();
      }
      if (watch) trial.columns = refused ? watch->columns() : size_type(n);
      if (!refused && aborted.empty() && info >= 0 && info <= n) break;
      if (refused) L.Store = U.Store = nullptr;  // never made
      made.free_left();
      release_free_heap();
      if (refused || !aborted.empty() || info < 0 || ratio == 1) break;
    }
  };
  factor_permuted(trial.tried);
  // The diagonal pivots' trial (velmor_superlu_road.h, rule 8): factors with a pivot off
  // the diagonal, or one not positive, are made again with SuperLU's own threshold. The
  // watch stops at the first such pivot; the factors are read again all the same, should
  // SuperLU have chosen its pivots without the watch.
  if (trial.tried && aborted.empty() &&
      (refused || (info >= 0 && info <= n && !(info == 0 && diagonal_pivots_positive<T>(L, perm_r, perm_c))))) {
    free_supermatrices();
    options.DiagPivotThresh = 1.0;
    trial.factorisations = 2;
    factor_permuted(false);
  } else {
    trial.kept = trial.tried && aborted.empty() && info == 0;
  }
  Destroy_CompCol_Permuted(&AC);
  if (!aborted.empty()) {
    L.Store = U.Store = nullptr;
    take_blas_report();
    LAVO_THROW_ERROR("SuperLU factorisation failed: " << aborted);
  }
  if (info < 0 || info > n) {
    // Bad arguments or memory exhausted: the factors were not made.
    L.Store = U.Store = nullptr;
    take_blas_report();
    check_factor_memory(info, a);
    return info;
  }
  // A zero pivot is the error to report, whatever BLAS said on the way.
  const std::string blas = take_blas_report();
  if (info == 0 && !blas.empty()) {
    free_supermatrices();
    raise_blas_report("factorisation", blas);
  }
  if (info == 0 && handle_velmor_callback()) info = cancelled_info;
  if (info == 0 && condition) {
    if (pivot_scale.empty()) {
      int cinfo = 0;
      slu<T>::gscon(&L, &U, slu<T>::langs(&A), &rcond, &stat, &cinfo);
    } else {
      rcond = scaled_rcond<T>(anorm, pivot_scale);
    }
    // The estimate only decides whether to refuse: a refused BLAS argument makes it void.
    if (!take_blas_report().empty()) rcond = 0;
    if (rcond < dmach(const_cast<char *>("E"))) info = n + 1;
  }
  if (info != 0 && info != n + 1) {
    free_supermatrices();
    return info;
  }
  memory_usage = slu<T>::factor_bytes(&L, &U);
  is_init = true;
  return info;
}

template <typename T> int SuperLU_factor_impl_common::solve(T *x, int transposition) {
  return solve_many(x, 1, transposition);
}

template <typename T> int SuperLU_factor_impl_common::solve_many(T *x, int columns, int transposition) {
  SuperMatrix X;
  slu<T>::create_dense(&X, n, columns, x, n);
  const bool rowequ = equed == 'R' || equed == 'B', colequ = equed == 'C' || equed == 'B';
  const bool plain = transposition == 0;
  const std::size_t all = std::size_t(n) * std::size_t(columns);
  auto scale = [&](const double *s) {
    for (std::size_t c = 0; c < all; c += std::size_t(n))
      for (int i = 0; i < n; ++i) x[c + std::size_t(i)] *= s[i];
  };
  if (plain ? rowequ : colequ) scale(plain ? R.data() : C.data());
  int info = 0;
  clear_blas_report();
  slu<T>::gstrs(plain ? NOTRANS : (transposition == 1 ? TRANS : CONJ), &L, &U, perm_c.data(), perm_r.data(), &X,
                &stat, &info);
  Destroy_SuperMatrix_Store(&X);
  const std::string blas = take_blas_report();
  if (info == 0 && !blas.empty()) raise_blas_report("solve", blas);
  if (plain ? colequ : rowequ) scale(plain ? C.data() : R.data());
  return info;
}

template <typename T> double SuperLU_factor_impl_common::scaled_rcond(double anorm, const std::vector<double> &pivot_scale) {
  // The matrix equilibrated is S⁻¹·F, F the one factorised and S the multipliers' scaling:
  // its inverse is F⁻¹·S, whose adjoint is S·F⁻ᴴ.
  const trans_t adjoint = std::is_same<T, double>::value ? TRANS : CONJ;
  const double inverse = inverse_one_norm(size_type(n), [&](std::vector<T> &x, bool adjoint_solve) {
    if (!adjoint_solve)
      for (int i = 0; i < n; ++i) x[i] *= pivot_scale[i];
    SuperMatrix W;
    slu<T>::create_dense(&W, n, 1, x.data(), n);
    int info = 0;
    slu<T>::gstrs(adjoint_solve ? adjoint : NOTRANS, &L, &U, perm_c.data(), perm_r.data(), &W, &stat, &info);
    Destroy_SuperMatrix_Store(&W);
    if (adjoint_solve)
      for (int i = 0; i < n; ++i) x[i] *= pivot_scale[i];
  });
  return inverse > 0 && anorm > 0 ? 1.0 / (anorm * inverse) : 0.0;
}

// ----------------------------------------------------------------- one-shot solve --

void SuperLU_warn_if_dense(size_type n, std::size_t nnz) {
  if (n > 0 && (2 * std::uint64_t(nnz)) / std::uint64_t(n) >= std::uint64_t(n))
    LAVO_WARNING(2, "CAUTION : it seems that SuperLU has a problem for nearly dense sparse matrices");
}

namespace {

// The checks of a one-shot solve, before anything is allocated.
template <typename T> void check_once(const csc_matrix_ref<T> &a, double &rcond) {
  rcond = 0;
  check_matrix(a);
  SuperLU_warn_if_dense(a.ncols(), a.nnz());
}

// With multipliers after their unknowns, the whole unknowns' block is eliminated before
// them: when it is singular on its own (a Neumann problem whose mean a multiplier fixes),
// its last pivots cancel to rounding, and the multipliers' rows gather its inverse, at a
// backward error far above COLAMD's (whose factors are several times as large). The
// solution is refined (lavo_refinement.h): one step brings it to rounding. values: the caller's values as
// factorised (scaled in place when the equilibration or the multipliers' scaling applied),
// or null when a's own were only read: the residual is taken in the system factorised, of
// the same componentwise backward error. Transposed, x solves Aᵀ x = b, the system
// factorised being diag(C)·Aᵀ·diag(R) then (the two scalings swap sides). Returns the
// backward error reached.
template <typename T>
double refine_solution(const csc_matrix_ref<T> &a, const T *values, SuperLU_factor_impl_common &f, const T *b,
                       std::vector<T> &x, bool transposed = false) {
  const size_type n = a.ncols();
  const bool scaled = values != nullptr;
  const bool rowequ = scaled && (f.equed == 'R' || f.equed == 'B'), colequ = scaled && (f.equed == 'C' || f.equed == 'B');
  // The scaling of the right-hand side's side, and of the solution's.
  const bool left = transposed ? colequ : rowequ, right = transposed ? rowequ : colequ;
  const std::vector<double> &ls = transposed ? f.C : f.R, &rs = transposed ? f.R : f.C;
  const csc_matrix_ref<T> m(scaled ? values : a.pr, a.ir, a.jc, n, n);
  std::vector<T> bs(b, b + n), ys(right ? n : 0), r;
  if (left)
    for (size_type i = 0; i < n; ++i) bs[i] *= ls[i];
  std::vector<double> terms;
  auto residual = [&](const std::vector<T> &y, std::vector<T> &ry) {
    if (right)
      for (size_type i = 0; i < n; ++i) ys[i] = y[i] / rs[i];
    const double e = residual_backward_error(m, right ? ys : y, bs, ry, terms, transposed);
    if (left)
      for (size_type i = 0; i < n; ++i) ry[i] /= ls[i];
    return e;
  };
  return refine(x, r, residual(x, r), residual, [&](const std::vector<T> &ry, std::vector<T> &dy) {
    dy = ry;
    if (const int info = f.solve(dy.data(), transposed ? 1 : 0)) raise_info(info);
  });
}

// The road of every direct solve of a system whose dependent constraints are known
// (SuperLU_factor::set_aside): one-shot, it solves b through a factorisation of the rest,
// refused when the rest is singular, and answers when that solves the whole system; a
// right-hand side that it does not solve contradicts the constraints.
template <typename T>
void solve_set_aside(const csc_matrix_ref<T> &a, const dependent_constraints_found &found, T *x, const T *b,
                     double &rcond, int permc_spec) {
  const size_type n = a.ncols();
  csc_matrix<T> whole;
  whole.init_from_csc_ref(a);
  SuperLU_factor<T> f;
  std::vector<T> xx(b, b + n);
  if (!f.set_aside(whole, found, permc_spec, xx, rcond)) {
    if (found.constraints_dependent()) raise_inconsistent_constraints(n);
    raise_info(int(n) + 1, int(n));
  }
  std::copy(xx.begin(), xx.end(), x);
}

template <typename T>
void solve_once(const csc_matrix_ref<T> &a, T *values, T *x, const T *b, double &rcond, int permc_spec) {
  const size_type n = a.ncols();
  const dependent_constraints_found found = find_dependent_constraints(a);
  if (!found.columns.empty()) return solve_set_aside(a, found, x, b, rcond, permc_spec);
  superlu_order whole;  // the whole's order, when rule 7 computed it
  if constexpr (std::is_same<T, double>::value) {
    // The spread multipliers' dense Schur complement, when rule 7 takes it.
    spread_schur_factor schur;
    if (schur.build(a, permc_spec, rcond, &whole)) {
      std::vector<T> xx(n);
      refinement_stopped_short(schur.solve(b, xx.data(), false));
      std::copy(xx.begin(), xx.end(), x);
      return;
    }
  }
  SuperLU_factor_impl_common f;
  int info = f.factorise(a, values, permc_spec, true, rcond, &whole);
  if (info == cancelled_info) raise_info(info);
  if (info != 0) raise_info(info, int(n));
  std::vector<T> xx(b, b + n);
  info = f.solve(xx.data(), 0);
  if (info != 0) raise_info(info);
  if (f.multipliers_after_unknowns) refinement_stopped_short(refine_solution(a, values, f, b, xx));
  std::copy(xx.begin(), xx.end(), x);
}

} // namespace

namespace {
// What a one-shot solve allocates, for the out-of-memory message of a stage that names none.
template <typename T> std::string solve_allocation(const csc_matrix_ref<T> &a) {
  return "the SuperLU factorisation of a system of " + std::to_string(a.ncols()) + " unknowns and " +
         std::to_string(a.nnz()) + " nonzeros";
}
template <typename T> void solve_owned(csc_matrix<T> &a, T *x, const T *b, double &rcond, int permc_spec) {
  check_once(a.ref(), rcond);
  naming_allocation(solve_allocation(a.ref()), [&] { solve_once(a.ref(), a.pr.data(), x, b, rcond, permc_spec); });
}
// The caller's matrix is only read: its values are copied when they are to be scaled.
template <typename T> void solve_shared(const csc_matrix_ref<T> &a, T *x, const T *b, double &rcond, int permc_spec) {
  check_once(a, rcond);
  naming_allocation(solve_allocation(a), [&] { solve_once(a, static_cast<T *>(nullptr), x, b, rcond, permc_spec); });
}
} // namespace

void SuperLU_solve_csc(csc_matrix<double> &A, double *x, const double *b, double &rcond, int permc_spec) {
  solve_owned(A, x, b, rcond, permc_spec);
}
void SuperLU_solve_csc(csc_matrix<std::complex<double>> &A, std::complex<double> *x, const std::complex<double> *b,
                       double &rcond, int permc_spec) {
  solve_owned(A, x, b, rcond, permc_spec);
}
void SuperLU_solve_csc(const csc_matrix_ref<double> &A, double *x, const double *b, double &rcond, int permc_spec) {
  solve_shared(A, x, b, rcond, permc_spec);
}
void SuperLU_solve_csc(const csc_matrix_ref<std::complex<double>> &A, std::complex<double> *x,
                       const std::complex<double> *b, double &rcond, int permc_spec) {
  solve_shared(A, x, b, rcond, permc_spec);
}

// ------------------------------------------------------------------ equilibration --

namespace {
template <typename T> void equilibration(const csc_matrix_ref<T> &a, std::vector<double> &R, std::vector<double> &C) {
  check_matrix(a);
  const int n = int(a.ncols());
  R.assign(n, 1.0);
  C.assign(n, 1.0);
  SuperMatrix A;
  slu<T>::create_compcol(&A, n, n, int(a.nnz()), const_cast<T *>(a.pr), int_array(a.ir), int_array(a.jc));
  double rowcnd = 0, colcnd = 0, amax = 0;
  int info = 0;
  slu<T>::gsequ(&A, R.data(), C.data(), &rowcnd, &colcnd, &amax, &info);
  Destroy_SuperMatrix_Store(&A);
  char equed = 'N';
  if (info == 0) {
    // laqgs decides which sides to scale and scales the stored values: given a matrix of
    // A's order that stores none, it only decides.
    std::vector<int> no_entries(std::size_t(n) + 1, 0);
    SuperMatrix E;
    slu<T>::create_compcol(&E, n, n, 0, nullptr, no_entries.data(), no_entries.data());
    slu<T>::laqgs(&E, R.data(), C.data(), rowcnd, colcnd, amax, &equed);
    Destroy_SuperMatrix_Store(&E);
  }
  if (equed != 'R' && equed != 'B') R.clear();
  if (equed != 'C' && equed != 'B') C.clear();
}
} // namespace

void SuperLU_equilibration(const csc_matrix_ref<double> &A, std::vector<double> &rows, std::vector<double> &cols) {
  equilibration(A, rows, cols);
}
void SuperLU_equilibration(const csc_matrix_ref<std::complex<double>> &A, std::vector<double> &rows,
                           std::vector<double> &cols) {
  equilibration(A, rows, cols);
}

void SuperLU_raise_singular(size_type info, size_type n, const std::string &why) {
  std::ostringstream text;
  text << "SuperLU solve failed: info=" << info << ": the matrix is singular";
  if (info > n) text << " to working precision";
  if (!why.empty()) text << ": " << why;
  throw superlu_singular_error(error_location_prefix(__FILE__, __LINE__) + text.str(), info > n);
}

void SuperLU_refuse_near_singular(double rcond, size_type n) {
  if (!(rcond >= dmach(const_cast<char *>("E")))) SuperLU_raise_singular(n + 1, n);
}

// ---------------------------------------------------------------- kept factorisation --

template <typename T> SuperLU_factor<T>::SuperLU_factor() : impl_(new SuperLU_factor_impl_common) {}
template <typename T> SuperLU_factor<T>::~SuperLU_factor() = default;

template <typename T> bool SuperLU_factor<T>::is_factored() const { return impl_->is_init || schur_ || rest_; }
template <typename T> float SuperLU_factor<T>::memsize() const {
  if (schur_) return schur_->memsize();
  if (rest_)
    return rest_->memsize() +
           float(original_.pr.size() * sizeof(T) + (original_.ir.size() + original_.jc.size()) * sizeof(size_type));
  if (!impl_->is_init) return 0;
  const auto bytes = [](const csc_matrix<T> &m) {
    return float(m.pr.size() * sizeof(T) + (m.ir.size() + m.jc.size()) * sizeof(size_type));
  };
  return impl_->memory_usage + bytes(refined_);
}
template <typename T> definite_trial_outcome SuperLU_factor<T>::definite_trial() const {
  if (schur_) return {};
  if (rest_) return rest_->definite_trial();
  return impl_->trial;
}

template <typename T> double SuperLU_factor<T>::factor_entries() const {
  if (schur_) return schur_->factor_entries();
  if (rest_) return rest_->factor_entries();
  if (!impl_->is_init) return 0;
  return double(static_cast<const SCformat *>(impl_->L.Store)->nnz) +
         double(static_cast<const NCformat *>(impl_->U.Store)->nnz);
}

template <typename T> void SuperLU_factor<T>::check_transposition(int t) {
  LAVO_ASSERT_THROW(t >= 0 && t <= 2, "invalid value for transposition option");
}

template <typename T> void SuperLU_factor<T>::build_with(const csc_matrix_ref<T> &A) {
  csc_matrix<T> a;
  a.init_from_csc_ref(A);
  build_owned(a);
}

template <typename T> void SuperLU_factor<T>::reset() {
  impl_->free_supermatrices();
  schur_.reset();
  rest_.reset();
  std::vector<T>().swap(rhs_);
  refined_ = original_ = csc_matrix<T>();
  left_out_.clear();
  transposed_unique_ = true;
  rcond_ = 0;
}

template <typename T> void SuperLU_factor<T>::build_owned(csc_matrix<T> &a, int permc_spec, bool search) {
  reset();
  n_ = a.ncols();
  check_matrix(a.ref());
  dependent_constraints_found found;
  if (search) {
    found = find_dependent_constraints(a.ref());
    if (!found.columns.empty()) {
      std::vector<T> in_range;
      if (set_aside(a, found, permc_spec, in_range, rcond_)) return;
      // The rest regular, yet a right-hand side of the whole's range left unsolved: the
      // columns set aside were not within the tolerance of the others after all.
      const size_type n = a.ncols();
      if (found.constraints_dependent()) raise_inconsistent_constraints(n);
      raise_info(int(n) + 1, int(n));
    }
  }
  superlu_order whole;  // the whole's order, when rule 7 computed it
  if constexpr (std::is_same<T, double>::value) {
    std::unique_ptr<spread_schur_factor> schur(new spread_schur_factor);
    if (found.columns.empty() && schur->build(a.ref(), permc_spec, rcond_, &whole)) {
      schur_.swap(schur);
      return;
    }
  }
  const int info = impl_->factorise(a.ref(), a.pr.data(), permc_spec, true, rcond_, &whole);
  if (info != 0) {
    impl_->free_supermatrices();
    raise_info(info, int(n_));
  }
  // a is the handle's own copy, as factorised: kept only for the refinement.
  if (impl_->multipliers_after_unknowns) refined_.swap(a);
}

template <typename T>
bool SuperLU_factor<T>::set_aside(csc_matrix<T> &whole, const dependent_constraints_found &found, int permc_spec,
                                  std::vector<T> &b, double &rcond) {
  reset();
  n_ = whole.ncols();
  csc_matrix<T> rest = without_constraints(whole.ref(), found.columns);
  std::unique_ptr<SuperLU_factor> factor(new SuperLU_factor);
  try {
    factor->build_owned(rest, permc_spec, false);
  } catch (const superlu_singular_error &rest_singular) {
    // Singular in its unknowns: refused, by the whole's own refusal when it gives one, by
    // the rest's when the whole's rounding makes it look regular.
    csc_matrix<T> copy;
    copy.init_from_csc_ref(whole.ref());
    SuperLU_factor_impl_common g;
    double whole_rcond = 0;
    const int info = g.factorise(copy.ref(), copy.pr.data(), permc_spec, true, whole_rcond);
    if (info != 0) raise_info(info, int(n_));
    throw rest_singular;
  }
  rest_.swap(factor);
  rcond = rest_->rcond_;
  original_.swap(whole);
  left_out_ = found.columns;
  transposed_unique_ = found.transposed_unique();
  // Without a right-hand side, one of the whole's range stands for it (the kept road).
  const bool given = !b.empty();
  std::vector<T> x;
  if (given) {
    x = b;
  } else {
    std::vector<T> w(n_);
    for (size_type i = 0; i < n_; ++i) w[i] = T(1.0 + double(i % 7) / 8);
    x.assign(n_, T(0));
    for (size_type j = 0; j < n_; ++j)
      for (size_type p = original_.jc[j]; p < original_.jc[j + 1]; ++p) x[original_.ir[p]] += original_.pr[p] * w[j];
  }
  if (solve_aside(x, 0) <= std::max(accepted_backward_error, dependent_column_share)) {
    warn_dependent_constraints(found, n_);
    if (given) b.swap(x);
    return true;
  }
  whole.swap(original_);
  reset();
  return false;
}

template <typename T> double SuperLU_factor<T>::solve_aside(std::vector<T> &x, int transposition) const {
  const bool conjugated = transposition == 2 && !std::is_same<T, double>::value;
  if (transposition != 0 && !transposed_unique_) {
    // The transposed system's undetermined directions reach its unknowns: the verdict is
    // the one-shot solve's of the transposed matrix, which factorises it.
    csc_matrix<T> t;
    t.nr = t.nc = n_;
    t.jc.assign(std::size_t(n_) + 1, 0);
    for (size_type p = 0; p < original_.jc[n_]; ++p) ++t.jc[original_.ir[p] + 1];
    for (size_type i = 0; i < n_; ++i) t.jc[i + 1] += t.jc[i];
    t.ir.resize(original_.ir.size());
    t.pr.resize(original_.pr.size());
    std::vector<size_type> at(t.jc.begin(), t.jc.end() - 1);
    for (size_type j = 0; j < n_; ++j)
      for (size_type p = original_.jc[j]; p < original_.jc[j + 1]; ++p) {
        const size_type q = at[original_.ir[p]]++;
        t.ir[q] = j;
        t.pr[q] = conjugated ? conj_of(original_.pr[p]) : original_.pr[p];
      }
    std::vector<T> y(n_);
    double rcond = 0;
    SuperLU_solve_csc(t, y.data(), x.data(), rcond, superlu_colamd);
    x.swap(y);
    return 0;
  }
  // A⁻ᴴ b = conj(A⁻ᵀ conj(b)): the conjugate solve is checked as the transposed one.
  std::vector<T> b(x);
  if (conjugated)
    for (T &v : b) v = conj_of(v);
  // The constraints set aside: their rows are left out of the solve, not of the verdict.
  std::vector<T> rhs(b), y(n_);
  for (size_type k : left_out_) rhs[k] = T(0);
  rest_->solve(y, rhs, transposition == 0 ? 0 : 1);
  std::vector<T> r;
  std::vector<double> terms;
  const double berr = residual_backward_error(original_.ref(), y, b, r, terms, transposition != 0);
  if (conjugated)
    for (T &v : y) v = conj_of(v);
  x.swap(y);
  return berr;
}

template <typename T> bool SuperLU_factor<T>::build_if_regular(csc_matrix<T> &a, int permc_spec, double &rcond) {
  return build_if_regular(a.ref(), a.pr.data(), permc_spec, &rcond);
}

template <typename T>
bool SuperLU_factor<T>::build_if_regular(const csc_matrix_ref<T> &a, int permc_spec, double &rcond) {
  return build_if_regular(a, nullptr, permc_spec, &rcond);
}

template <typename T> bool SuperLU_factor<T>::build_if_nonsingular(csc_matrix<T> &a, int permc_spec) {
  return build_if_regular(a.ref(), a.pr.data(), permc_spec, nullptr);
}

template <typename T> bool SuperLU_factor<T>::build_if_nonsingular(const csc_matrix_ref<T> &a, int permc_spec) {
  return build_if_regular(a, nullptr, permc_spec, nullptr);
}

template <typename T>
bool SuperLU_factor<T>::build_if_regular(const csc_matrix_ref<T> &a, T *values, int permc_spec, double *rcond) {
  reset();
  n_ = a.ncols();
  double estimate = 0;
  if (rcond) *rcond = 0;
  if (a.nnz() == 0 || a.nrows() != a.ncols() || structural_defect(a) != 0) return false;
  const int info = impl_->factorise(a, values, permc_spec, rcond != nullptr, estimate);
  if (rcond) *rcond = estimate;
  if (info == 0) return true;
  impl_->free_supermatrices();
  if (info == cancelled_info || info < 0) raise_info(info);
  return false;
}

template <typename T> void SuperLU_factor<T>::solve_block(T *x, size_type columns, int transposition) const {
  check_transposition(transposition);
  LAVO_ASSERT_THROW(impl_->is_init, "SuperLU solve failed: no factorisation");
  if (columns == 0) return;
  LAVO_ASSERT_THROW(columns <= size_type(INT_MAX), "dimensions mismatch");
  const int info = impl_->solve_many(x, int(columns), transposition);
  if (info != 0) raise_info(info);
}

template <typename T> void SuperLU_factor<T>::solve_in_place(int transposition) const {
  if constexpr (std::is_same<T, double>::value) {
    if (schur_) {
      std::vector<T> x(n_);
      refinement_stopped_short(schur_->solve(rhs_.data(), x.data(), transposition != 0));
      rhs_.swap(x);
      return;
    }
  }
  if (rest_) {
    // Within the tolerance of the columns set aside, the answer is what was asked.
    const double berr = solve_aside(rhs_, transposition);
    if (!(berr <= dependent_column_share)) refinement_stopped_short(berr);
    return;
  }
  LAVO_ASSERT_THROW(impl_->is_init, "SuperLU solve failed: no factorisation");
  if (refined_.ncols() == 0) {
    const int info = impl_->solve(rhs_.data(), transposition);
    if (info != 0) raise_info(info);
    return;
  }
  // A⁻ᴴ b = conj(A⁻ᵀ conj(b)): the conjugate solve is refined as the transposed one.
  const bool conjugated = transposition == 2 && !std::is_same<T, double>::value;
  if (conjugated)
    for (T &v : rhs_) v = conj_of(v);
  std::vector<T> x(rhs_);
  const int info = impl_->solve(x.data(), transposition == 0 ? 0 : 1);
  if (info != 0) raise_info(info);
  refinement_stopped_short(
      refine_solution(refined_.ref(), refined_.pr.data(), *impl_, rhs_.data(), x, transposition != 0));
  if (conjugated)
    for (T &v : x) v = conj_of(v);
  rhs_.swap(x);
}

template <typename T> double SuperLU_factor<T>::inverse_one_norm_estimate() const {
  if (!is_factored()) return 0;
  const int adjoint = std::is_same<T, double>::value ? 1 : 2;
  std::vector<T> y(size());
  return inverse_one_norm(size(), [&](std::vector<T> &x, bool adjoint_solve) {
    solve(y, x, adjoint_solve ? adjoint : 0);
    x.swap(y);
  });
}

template class SuperLU_factor<double>;
template class SuperLU_factor<std::complex<double>>;

} // namespace lavo
