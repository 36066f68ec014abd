// The state of a legacy problem: unknowns U, residual r, tangent matrix T, constraints
// H dU = -g, and the system reduced on the kernel of H: every admissible correction is
// dU = NS dUr + Ud, so T dU = -r becomes NSᵀ T NS dUr = -NSᵀ (T Ud + r) (plain transposes,
// no conjugation for complex states).
#ifndef VELMOR_MODEL_STATE_H
#define VELMOR_MODEL_STATE_H

#include <complex>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_dense.h"
#include "procedures/velmor_dirichlet_nullspace.h"

namespace velmor {

using lavo::size_type;
class mdbrick_abstract_common_base;

template <typename T_MATRIX, typename C_MATRIX, typename VECTOR> class model_state {
public:
  using tangent_matrix_type = T_MATRIX;
  using constraints_matrix_type = C_MATRIX;
  using vector_type = VECTOR;
  using value_type = typename VECTOR::value_type;
  using nullspace_matrix_type = lavo::col_matrix<lavo::rsvector<value_type>>;

  model_state() = default;
  /// Sized for the problem of which b is the top brick.
  explicit model_state(const mdbrick_abstract_common_base &b) { adapt_sizes(b); }

  /// Sizes the state for the problem (n unknowns, m constraint rows): when n or m differ
  /// from the current sizes, everything is emptied and sized anew; otherwise nothing
  /// changes, so the unknowns of an earlier computation survive.
  void adapt_sizes(const mdbrick_abstract_common_base &problem);
  /// Zeroes the vectors and empties T and H, keeping every size; the reduced system stays.
  void clear();

  T_MATRIX &tangent_matrix() { return tangent_matrix_; }
  const T_MATRIX &tangent_matrix() const { return tangent_matrix_; }
  C_MATRIX &constraints_matrix() { return constraints_matrix_; }
  const C_MATRIX &constraints_matrix() const { return constraints_matrix_; }
  VECTOR &state() { return state_; }
  const VECTOR &state() const { return state_; }
  VECTOR &residual() { return residual_; }
  const VECTOR &residual() const { return residual_; }
  VECTOR &constraints_rhs() { return constraints_rhs_; }
  const VECTOR &constraints_rhs() const { return constraints_rhs_; }
  nullspace_matrix_type &nullspace_matrix() { return nullspace_matrix_; }
  const nullspace_matrix_type &nullspace_matrix() const { return nullspace_matrix_; }
  const VECTOR &particular_solution() const { return Ud_; }

  bool has_constraints() const { return constraints_matrix_.nrows() > 0; }
  /// SM when H has rows, otherwise T.
  const T_MATRIX &reduced_tangent_matrix() const {
    return has_constraints() ? reduced_tangent_matrix_ : tangent_matrix_;
  }
  /// The reduced residual when H has rows, otherwise the residual.
  const VECTOR &reduced_residual() const { return has_constraints() ? reduced_residual_ : residual_; }

  /// NS, Ud, SM and the reduced residual from the current T, H, r and g (nothing without
  /// constraints). Traces "Computing reduced system with respect to global constraints".
  void compute_reduced_system();
  /// NS, Ud and the reduced residual only (recomputed from H and g).
  void compute_reduced_residual();
  /// U = NS Ur + Ud with constraints, U = Ur otherwise ("dimensions mismatch" on sizes).
  void unreduced_solution(const VECTOR &Ur, VECTOR &U) const;

private:
  void reduce(bool with_matrix);
  // The kernel of H is computed again only when H differs from the matrix it was
  // computed from (Newton steps and line searches rebuild an unchanged H each time).
  void update_nullspace();
  constraint_nullspace<value_type> nullspace_;
  C_MATRIX nullspace_of_;
  bool nullspace_valid_ = false;

  T_MATRIX tangent_matrix_;
  C_MATRIX constraints_matrix_;
  VECTOR state_, residual_, constraints_rhs_;
  T_MATRIX reduced_tangent_matrix_;
  nullspace_matrix_type nullspace_matrix_;
  VECTOR reduced_residual_, Ud_;
};

using standard_model_state = model_state<lavo::col_matrix<lavo::rsvector<double>>,
                                         lavo::col_matrix<lavo::rsvector<double>>, std::vector<double>>;
using standard_complex_model_state =
    model_state<lavo::col_matrix<lavo::rsvector<std::complex<double>>>,
                lavo::col_matrix<lavo::rsvector<std::complex<double>>>, std::vector<std::complex<double>>>;

extern template class model_state<lavo::col_matrix<lavo::rsvector<double>>, lavo::col_matrix<lavo::rsvector<double>>,
                                  std::vector<double>>;
extern template class model_state<lavo::col_matrix<lavo::rsvector<std::complex<double>>>,
                                  lavo::col_matrix<lavo::rsvector<std::complex<double>>>,
                                  std::vector<std::complex<double>>>;

} // namespace velmor

#endif
