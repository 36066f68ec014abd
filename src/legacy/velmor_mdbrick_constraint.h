// The constraint brick: linear constraints B U = r on the unknowns of one space of the chain
// below, imposed by multipliers (augmented: a saddle-point system), by penalization
// ((1/eps) BᵀB added to the tangent matrix) or by elimination (rows of the model state's
// constraints matrix, removed by the null-space reduction).
#ifndef VELMOR_MDBRICK_CONSTRAINT_H
#define VELMOR_MDBRICK_CONSTRAINT_H

#include "lavo/lavo_col_matrix.h"
#include "legacy/velmor_model_state.h"
#include "legacy/velmor_modeling.h"

namespace velmor {

enum constraints_policy { AUGMENTED = 0, PENALIZED = 1, ELIMINATED = 2 };

template <typename MODEL_STATE> class mdbrick_constraint : public mdbrick_abstract<MODEL_STATE> {
public:
  using value_type = typename MODEL_STATE::value_type;
  using VECTOR = std::vector<value_type>;
  using C_MATRIX = lavo::row_matrix<lavo::rsvector<value_type>>;

  /// Built on sub_problem (not owned), constraining the chain's space number num_fem.
  /// Policy AUGMENTED, no constraint, eps 1e-9.
  mdbrick_constraint(mdbrick_abstract<MODEL_STATE> &sub_problem, size_type num_fem = 0);

  /// A different policy marks the brick changed (recount at the next check); the same one
  /// does nothing.
  void set_constraints_policy(constraints_policy p);
  constraints_policy get_constraints_policy() const { return policy; }
  /// B = Bn and r = rn (rn holds as many values as Bn has rows, else "dimensions
  /// mismatch"); when the shape of B changes, recounts at once and marks the bricks built
  /// on this one changed.
  void set_constraints(const C_MATRIX &Bn, const VECTOR &rn);
  /// r = rn; "dimensions mismatch" unless rn has the size of the current r.
  void set_constraints_rhs(const VECTOR &rn);
  /// The penalization parameter (written directly, no recount).
  double &penalization_epsilon() { return eps; }
  double penalization_epsilon() const { return eps; }
  size_type num_fem() const { return num_fem_; }
  /// B and r made current.
  const C_MATRIX &get_B() {
    this->refresh_constraints();
    return B;
  }
  const VECTOR &get_rhs() {
    this->refresh_constraints();
    return rhs;
  }

protected:
  void proper_update() override;
  void do_compute_tangent_matrix(MODEL_STATE &MS, size_type i0, size_type j0) override;
  void do_compute_residual(MODEL_STATE &MS, size_type i0, size_type j0) override;
  /// Makes B and rhs current before each use (kinds that compute them override it).
  virtual void refresh_constraints() {}
  /// Called first by proper_update; may change the sizes of B and rhs.
  virtual void resize_constraints() {}

  mdbrick_abstract<MODEL_STATE> &sub_problem;
  C_MATRIX B;
  VECTOR rhs;
  double eps = 1e-9;
  size_type num_fem_;
  constraints_policy policy = AUGMENTED;

private:
  // Work space of the penalized product, kept between computations.
  lavo::col_matrix<lavo::rsvector<value_type>> BtB_, Bc_;
};

extern template class mdbrick_constraint<standard_model_state>;
extern template class mdbrick_constraint<standard_complex_model_state>;

} // namespace velmor

#endif
