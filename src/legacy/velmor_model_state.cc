#include "legacy/velmor_model_state.h"

#include "core/lavo_error.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_mult.h"
#include "lavo/lavo_views.h"
#include "procedures/velmor_dirichlet_nullspace.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

template <typename TM, typename CM, typename V>
void model_state<TM, CM, V>::adapt_sizes(const mdbrick_abstract_common_base &problem) {
  const size_type n = problem.nb_dof(), m = problem.nb_constraints();
  if (n == tangent_matrix_.nrows() && m == constraints_matrix_.nrows()) return;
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

template <typename TM, typename CM, typename V> void model_state<TM, CM, V>::reduce(bool with_matrix) {
  if (!has_constraints()) return;
  if (with_matrix) LAVO_TRACE(2, "Computing reduced system with respect to global constraints");
  const size_type n = tangent_matrix_.ncols();
  nullspace_matrix_.resize(n, n);
  Ud_.resize(n);
  V mg(constraints_rhs_.size());
  for (size_type i = 0; i < mg.size(); ++i) mg[i] = -constraints_rhs_[i];
  const size_type k =
      dirichlet_nullspace(constraints_matrix_, nullspace_matrix_, lavo::as_view(std::as_const(mg)), lavo::as_view(Ud_));
  nullspace_matrix_.resize(n, k);

  V w(n);
  lavo::mult(tangent_matrix_, Ud_, residual_, w);
  reduced_residual_.resize(k);
  lavo::mult(lavo::transposed(nullspace_matrix_), w, reduced_residual_);

  if (!with_matrix) return;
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
  if (has_constraints()) {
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
