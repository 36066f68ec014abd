// Nodal contact with a rigid obstacle given by its signed distance, a formula of the
// coordinates "x", "y", "z", "w": the contact rows, gaps and weights of every node of
// a boundary region.
#ifndef VELMOR_OBSTACLE_DISTANCE_H
#define VELMOR_OBSTACLE_DISTANCE_H

#include <memory>
#include <string>
#include <vector>

#include "contact/velmor_nodal_contact.h"

namespace velmor {

class mesh_fem;
class mesh_im;

/// A signed-distance formula of up to four coordinates, evaluated by muParser. The
/// formula is parsed at its first evaluation; any formula error writes the parser's five
/// diagnostic lines to the error stream and raises "Error in signed distance expression".
class signed_distance_expression {
public:
  /// Q coordinates (1 to 4) named "x", "y", "z", "w" in that order; more raise "Contact
  /// brick: a rigid obstacle is a formula of at most four coordinates (x, y, z, w)".
  signed_distance_expression(const std::string &expression, size_type Q);
  ~signed_distance_expression();
  signed_distance_expression(const signed_distance_expression &) = delete;
  signed_distance_expression &operator=(const signed_distance_expression &) = delete;

  /// The formula's value at p (Q coordinates).
  double value(const double *p);
  /// n := -g/|g| with g the forward-difference gradient of step h at p, whose value d
  /// is already known. Raises "Contact brick: the obstacle's gradient vanishes at point
  /// (...)" where g is 0.
  void normal(const double *p, double d, double h, double *n);

private:
  struct parser;
  std::unique_ptr<parser> parser_;
  size_type Q_;
};

/// Rebuilds the contact data of the rigid-obstacle brick into `terms` (one
/// displacement): the nodes are the first dofs of the groups of Q dofs of mf on the
/// region; node i gets the gap d(x_i), the normal row n = -grad d/|grad d| (forward
/// differences of step 0.001 times the radius estimate of the node's first convex), with
/// friction the Q - 1 tangent rows of Gram_Schmidt_tangent_basis, and the weight
/// M(d_i, d_i) / L (boundary mass matrix with mim, L the largest extent of the mesh).
/// Raises "This contact brick works only for pure Lagrange fems", the formula's errors,
/// "Wrong size of multiplier for the contact condition" when nb_lambda_N is not the
/// number of nodes and "Wrong size of multiplier for the friction condition" when
/// nb_lambda_T (with friction) is not that times Q - 1. Clears terms.scaled_ready.
void build_rigid_obstacle_contact_data(const mesh_fem &mf, const mesh_im &mim, size_type region,
                                       const std::string &expression, size_type nb_lambda_N,
                                       size_type nb_lambda_T, Coulomb_friction_terms &terms);

} // namespace velmor

#endif
