// Nodal unilateral contact with Coulomb friction: the ball projections, the tangent
// basis of a contact normal, and the augmented-Lagrangian terms of contact conditions
// given node by node through matrices.
//
// Contact node i has one normal row in BN (and BN2 for a second displacement) and nbf
// tangential rows in BT. With r the augmentation parameter and alpha the node scalings,
// the augmented multipliers are
//   aug_LN = lambda_N + r alpha (gap - BN u),   aug_LT = lambda_T - r alpha BT u,
// projected on the non-positive half line and on the ball of radius -mu lambda_N.
#ifndef VELMOR_COULOMB_FRICTION_H
#define VELMOR_COULOMB_FRICTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "core/bgeot_small_vector.h"

namespace velmor {

typedef std::uint32_t size_type;
/// The contact matrices: one sorted sparse row per normal or tangential direction.
typedef lavo::row_matrix<lavo::rsvector<double>> contact_row_matrix;
/// The term matrices that the contact terms fill (the model's sparse matrix type).
typedef lavo::col_matrix<lavo::wsvector<double>> contact_term_matrix;

// ---------------------------------------------------------------- ball projections
// x has n entries, rho is the radius (any sign). No allocation.

/// In place: x := 0 when rho <= 0, x rho/|x| when |x| > rho > 0, else unchanged.
void project_on_ball(double *x, size_type n, double rho);
/// G (n by n, column-major) := the derivative of the projection in x: 0 when rho <= 0,
/// (rho/|x|)(I - x x^T/|x|^2) when |x| >= rho > 0, else the identity.
void project_on_ball_gradient(const double *x, size_type n, double rho, double *G);
/// w (n entries) := the derivative of the projection in rho: x/|x| when rho > 0 and
/// |x| >= rho, else 0.
void project_on_ball_radius_derivative(const double *x, size_type n, double rho, double *w);

/// t := nbf orthonormal vectors orthogonal to the unit vector n (nbf + 1 entries),
/// by Gram-Schmidt on the coordinate vectors e_0, e_1, ... in order, a candidate being
/// dropped when its orthogonal remainder has a norm below 0.001. Raises "Gram-Schmidt
/// algorithm to find an orthonormal basis for the tangential displacement failed" when
/// fewer than nbf vectors are found.
void Gram_Schmidt_tangent_basis(size_type nbf, const bgeot::base_small_vector &n,
                                std::vector<bgeot::base_small_vector> &t);

/// dst := nbc copies of src[0] when src has one entry, a copy of src when it has nbc;
/// any other length raises `message`. Reads the per-node parameters (gap, alpha,
/// friction coefficient) of the contact bricks.
void assign_node_parameter(std::vector<double> &dst, const std::vector<double> &src, size_type nbc,
                           const char *message);

/// The contact matrices, parameters and work vectors of nodal contact, and the
/// assembly of its terms. The contact bricks hold one and fill BN1, BT1 (BN2, BT2),
/// gap, alpha, friction_coeff and r before calling assemble_contact_terms.
///
/// Terms, in order (T(a, b): one row per entry of a, one column per entry of b):
/// - one displacement, frictionless (4): (u1,u1) (u1,lN) (lN,u1) (lN,lN);
/// - one displacement, friction (8): those, then (u1,lT) (lT,u1) (lT,lT) (lT,lN);
/// - two displacements, frictionless (7): (u1,u1) (u2,u2) (u1,lN) (lN,u1) (u2,lN) (lN,u2)
///   (lN,lN);
/// - two displacements, friction (13): those, then (u1,lT) (lT,u1) (u2,lT) (lT,u2)
///   (lT,lT) (lT,lN).
/// Right-hand sides (minus the residual) go to the vectors of (u1,u1), (u2,u2), (lN,lN),
/// (lT,lT).
class Coulomb_friction_terms {
public:
  contact_row_matrix BN1, BT1, BN2, BT2;
  contact_row_matrix alpha_BN1, alpha_BT1, alpha_BN2, alpha_BT2;
  std::vector<double> gap, friction_coeff, alpha;
  std::vector<double> aug_LN, aug_LT;
  double r = 0.0;
  bool scaled_ready = false;
  bool symmetric_form, frictionless, two_displacements;

  Coulomb_friction_terms(bool symmetric, bool frictionless_, bool two_displacements_)
      : symmetric_form(symmetric), frictionless(frictionless_), two_displacements(two_displacements_) {}

  /// The number of terms of this form: 4, 8, 7 or 13.
  size_type nb_terms() const;
  /// The number of variables (u1, [u2,] lN[, lT]) and of data (r, gap, alpha[, mu]) that
  /// the nodal brick of this form expects.
  size_type nb_variables() const { return 2 + two_displacements + !frictionless; }
  size_type nb_data() const { return 3 + !frictionless; }
  /// Contact nodes (rows of BN1) and tangential directions per node.
  size_type nbc() const { return BN1.nrows(); }
  size_type nbf() const { return nbc() ? BT1.nrows() / nbc() : 0; }

  /// Reads the data of the nodal brick, in its order: r (exactly one entry, else
  /// "Parameter r should be a scalar"), then gap, alpha and, with friction, the friction
  /// coefficient, each of 1 or nbc entries (else "Parameter gap has a wrong size",
  /// "Parameter alpha has a wrong size", "Parameter friction_coeff has a wrong size").
  void set_parameters(const std::vector<double> &r_value, const std::vector<double> &gap_value,
                      const std::vector<double> &alpha_value, const std::vector<double> &friction_value);

  /// Replace a contact matrix (the scaled copies are rebuilt at the next assembly).
  void set_BN1(const contact_row_matrix &m);
  void set_BT1(const contact_row_matrix &m);
  void set_BN2(const contact_row_matrix &m);
  void set_BT2(const contact_row_matrix &m);

  /// alpha_B* := B* with the rows of node i multiplied by alpha[i].
  void prepare_scaled_matrices();
  /// aug_LN and aug_LT (unprojected) at the given values.
  void compute_augmented_multipliers(const std::vector<double> &u1, const std::vector<double> &u2,
                                     const std::vector<double> &lambda_N,
                                     const std::vector<double> &lambda_T);

  /// Writes the tangent matrices (build_matrix) and the right-hand sides (build_rhs)
  /// at the current values; u2 is ignored with one displacement, lambda_T when
  /// frictionless. matl and vecl must hold nb_terms() entries ("Wrong number of terms
  /// for the contact brick"); each is sized to its term's shape. Before any kernel,
  /// raises "Contact brick: no contact node" when BN1 has no row, "Parameter r should
  /// be positive" when r <= 0, "Wrong size of multiplier for the contact condition"
  /// (lambda_N not of nbc entries), "Wrong size of multiplier for the friction
  /// condition" (lambda_T not of nbc nbf entries) and "dimensions mismatch" for
  /// displacements, gap, alpha or coefficients of other sizes than the matrices.
  void assemble_contact_terms(const std::vector<double> &u1, const std::vector<double> &u2,
                              const std::vector<double> &lambda_N, const std::vector<double> &lambda_T,
                              std::vector<contact_term_matrix> &matl,
                              std::vector<std::vector<double>> &vecl, bool build_matrix,
                              bool build_rhs);

  /// Term positions of this form (size_type(-1) where the form has no such term).
  struct term_index {
    size_type u1u1, u2u2, u1lN, lNu1, u2lN, lNu2, lNlN;
    size_type u1lT, lTu1, u2lT, lTu2, lTlT, lTlN;
  };
  term_index terms() const;

private:
  void check_sizes(const std::vector<double> &u1, const std::vector<double> &u2,
                   const std::vector<double> &lambda_N, const std::vector<double> &lambda_T) const;
  void build_matrices(const std::vector<double> &lambda_N, std::vector<contact_term_matrix> &matl);
  void build_rhs(const std::vector<double> &lambda_N, const std::vector<double> &lambda_T,
                 std::vector<std::vector<double>> &vecl);

  std::vector<double> G_, v_; // nbf by nbf gradient and radius derivative of one node
};

} // namespace velmor

#endif
