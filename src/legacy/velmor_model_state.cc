/*
 * Sizes the arrays of one problem from its brick chain and eliminates the constraint rows before a
 * solve. T, H, r and g have to be filled between adapt_sizes and a reduction; reduce projects them
 * on the kernel of H and keeps that kernel and Ud_. unreduced_solution reads the same kept data to
 * map a solution back, so it has to follow a reduction made with the current constraints.
 */
#include "legacy/velmor_model_state.h"

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_views.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

template <typename TM, typename CM, typename V>
void model_state<TM, CM, V>::adapt_sizes(const mdbrick_abstract_common_base &problem) {
  const size_type n = problem.nb_dof(), m = problem.nb_constraints();
  if (n == tangent_matrix_.nrows() && m == constraints_matrix_.nrows()) return;
  // Zeroing comes before the resize because resizing a vector keeps its leading entries: going
  // from 3 to 5 unknowns would otherwise carry three old values into a new numbering.
  std::fill(state_.begin(), state_.end(), value_type(0));
  std::fill(residual_.begin(), residual_.end(), value_type(0));
  std::fill(constraints_rhs_.begin(), constraints_rhs_.end(), value_type(0));
  tangent_matrix_ = TM();
  constraints_matrix_ = CM();
  tangent_matrix_.resize(n, n);
  constraints_matrix_.resize(m, n);
  constraints_rhs_.resize(m, value_type(0));
  state_.resize(n, value_type(0));
  residual_.resize(n, value_type(0));
}

template <typename TM, typename CM, typename V> void model_state<TM, CM, V>::clear() {
  std::fill(state_.begin(), state_.end(), value_type(0));
  std::fill(residual_.begin(), residual_.end(), value_type(0));
  std::fill(constraints_rhs_.begin(), constraints_rhs_.end(), value_type(0));
  tangent_matrix_.clear();
  constraints_matrix_.clear();
}

namespace {

// Exact comparison with no tolerance: the smallest change of a value makes the kernel be computed
// again. Equal nnz lets the inner loop test the end of x alone.
template <typename M> bool same_sparse_matrix(const M &a, const M &b) {
  if (a.nrows() != b.nrows() || a.ncols() != b.ncols()) return false;
  for (size_type j = 0; j < a.ncols(); ++j) {
    const auto &x = a.col(j), &y = b.col(j);
    if (x.nnz() != y.nnz()) return false;
    for (auto i = x.begin(), k = y.begin(); i != x.end(); ++i, ++k)
      if (i.index() != k.index() || i.value() != k.value()) return false;
  }
  return true;
}

} // namespace

template <typename TM, typename CM, typename V> void model_state<TM, CM, V>::update_nullspace() {
  if (nullspace_valid_ && same_sparse_matrix(constraints_matrix_, nullspace_of_)) return;
  const size_type n = tangent_matrix_.ncols();
  // The kernel dimension k is known only after compute, so n columns, its upper bound, are
  // provided first and cut to k afterwards.
  nullspace_matrix_.resize(n, n);
  const size_type k = nullspace_.compute(constraints_matrix_, nullspace_matrix_);
  nullspace_matrix_.resize(n, k);
  nullspace_of_ = constraints_matrix_;
  nullspace_valid_ = true;
}

template <typename TM, typename CM, typename V> void model_state<TM, CM, V>::reduce(bool with_matrix) {
  if (!has_constraints()) return;
  if (with_matrix) LAVO_TRACE(2, "Computing reduced system with respect to global constraints");
  const size_type n = tangent_matrix_.ncols();
  update_nullspace();
  const size_type k = nullspace_matrix_.ncols();
  Ud_.resize(n);
  V mg(constraints_rhs_.size());
  // Ud must satisfy H Ud = -g. It is solved for at each reduction, even with a reused kernel,
  // because g can change while H does not.
  for (size_type i = 0; i < mg.size(); ++i) mg[i] = -constraints_rhs_[i];
  nullspace_.particular_solution(constraints_matrix_, nullspace_matrix_, lavo::as_view(std::as_const(mg)),
                                 lavo::as_view(Ud_));

  V w(n);
  // w = T Ud + r, the residual shifted by the particular solution; both branches below project it.
  lavo::mult(tangent_matrix_, Ud_, residual_, w);
  reduced_residual_.resize(k);
  if (nullspace_.selects_columns()) {
    // The kernel is spanned by unit vectors: the reduction selects rows and columns.
    const std::vector<size_type> &sel = nullspace_.selected_columns();
    for (size_type a = 0; a < k; ++a) reduced_residual_[a] = w[sel[a]];
    if (!with_matrix) return;
    // Inverse of sel, with size_type(-1) for the dropped dofs. With n = 4 and sel = {1, 3},
    // position is {-1, 0, -1, 1}: the entry T(3, 1) lands at (1, 0) and row 2 is skipped.
    std::vector<size_type> position(n, size_type(-1));
    for (size_type a = 0; a < k; ++a) position[sel[a]] = a;
    reduced_tangent_matrix_ = TM();
    reduced_tangent_matrix_.resize(k, k);
    for (size_type b = 0; b < k; ++b) {
      const auto &c = tangent_matrix_.col(sel[b]);
      auto &out = reduced_tangent_matrix_.col(b);
      for (auto it = c.begin(); it != c.end(); ++it)
        if (position[it.index()] != size_type(-1)) out.push_back_unchecked(position[it.index()], it.value());
    }
    return;
  }
  lavo::mult(lavo::transposed(nullspace_matrix_), w, reduced_residual_);

  if (!with_matrix) return;
  // Triple product in two steps: NT (k x n) times T gives A (k x n), then A times NS (n x k) gives
  // the k x k matrix.
  nullspace_matrix_type NT(k, n);
  lavo::copy(lavo::transposed(nullspace_matrix_), NT);
  nullspace_matrix_type A(k, n);
  lavo::mult(NT, tangent_matrix_, A);
  reduced_tangent_matrix_ = TM();
  reduced_tangent_matrix_.resize(k, k);
  lavo::mult(A, nullspace_matrix_, reduced_tangent_matrix_);
}

template <typename TM, typename CM, typename V> void model_state<TM, CM, V>::compute_reduced_system() {
  reduce(true);
}
template <typename TM, typename CM, typename V> void model_state<TM, CM, V>::compute_reduced_residual() {
  reduce(false);
}

template <typename TM, typename CM, typename V>
void model_state<TM, CM, V>::unreduced_solution(const V &Ur, V &U) const {
  if (has_constraints() && nullspace_.selects_columns()) {
    const std::vector<size_type> &sel = nullspace_.selected_columns();
    LAVO_ASSERT_THROW(Ur.size() == sel.size() && U.size() == Ud_.size(), "dimensions mismatch");
    lavo::copy(Ud_, U);
    // Ur is scattered over Ud: with sel = {1, 3}, Ud = (5, 0, 2, 0) and Ur = (7, 8), U becomes (5,
    // 7, 2, 8).
    for (size_type a = 0; a < sel.size(); ++a) U[sel[a]] += Ur[a];
  } else if (has_constraints()) {
    lavo::mult(nullspace_matrix_, Ur, Ud_, U);
  } else {
    LAVO_ASSERT_THROW(U.size() == Ur.size(), "dimensions mismatch");
    lavo::copy(Ur, U);
  }
}

template class model_state<lavo::col_matrix<lavo::rsvector<double>>, lavo::col_matrix<lavo::rsvector<double>>,
                           std::vector<double>>;
template class model_state<lavo::col_matrix<lavo::rsvector<std::complex<double>>>,
                           lavo::col_matrix<lavo::rsvector<std::complex<double>>>,
                           std::vector<std::complex<double>>>;

} // namespace velmor
