/*
 * Turns an obstacle formula into per-node contact data. signed_distance_expression binds the
 * variables of one muParser object to its own coordinate array, so value() writes that array and
 * evaluates, and normal() calls value() once per coordinate. build_rigid_obstacle_contact_data
 * checks the space, lists the nodes and computes the weights, then goes node by node: the gap
 * comes before the normal, which reuses it as the base value of its differences, and the tangent
 * rows are built from that normal.
 */
#include "contact/velmor_obstacle_distance.h"

#include <cmath>
#include <sstream>

#include <muParser.h>

#include "core/core_error.h"
#include "contact/velmor_contact_nonmatching.h"
#include "space/velmor_global_function.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

struct signed_distance_expression::parser {
  mu::Parser p;
  double coords[4] = {0, 0, 0, 0};
};

signed_distance_expression::signed_distance_expression(const std::string &expression, size_type Q)
    : parser_(new parser), Q_(Q) {
  // Only four coordinates have a name.
  LAVO_ASSERT_THROW(Q >= 1 && Q <= 4,
                    "Contact brick: a rigid obstacle is a formula of at most four coordinates (x, y, z, w)");
  static const char *names[4] = {"x", "y", "z", "w"};
  // muParser keeps the address, not the value, so coords must stay in place as long as the parser
  // is used. With Q = 2 only x and y exist, and a formula using z fails at evaluation.
  for (size_type k = 0; k < Q; ++k) parser_->p.DefineVar(names[k], &parser_->coords[k]);
  parser_->p.SetExpr(expression);
}

signed_distance_expression::~signed_distance_expression() = default;

double signed_distance_expression::value(const double *p) {
  for (size_type k = 0; k < Q_; ++k) parser_->coords[k] = p[k];
  try {
    return parser_->p.Eval();
  } catch (const mu::Parser::exception_type &e) {
    report_parser_error(e);
    LAVO_THROW_ERROR("Error in signed distance expression");
  }
}

void signed_distance_expression::normal(const double *p, double d, double h, double *n) {
  double q[4] = {0, 0, 0, 0}, s = 0.0;
  for (size_type k = 0; k < Q_; ++k) q[k] = p[k];
  for (size_type k = 0; k < Q_; ++k) {
    q[k] += h;
    n[k] = (value(q) - d) / h;
    // Restoring from p instead of subtracting h leaves no rounding error for the next difference.
    q[k] = p[k];
    s += n[k] * n[k];
  }
  s = std::sqrt(s);
  // The negated test refuses a NaN length as well as a zero one.
  if (!(s > 0.0)) {
    std::stringstream pt;
    for (size_type k = 0; k < Q_; ++k) pt << (k ? ", " : "") << p[k];
    LAVO_THROW_ERROR("Contact brick: the obstacle's gradient vanishes at point (" << pt.str() << ")");
  }
  // For the formula "y" the differences give (0, 1), so n is (0, -1), pointing the way the
  // distance decreases.
  for (size_type k = 0; k < Q_; ++k) n[k] = -n[k] / s;
}

void build_rigid_obstacle_contact_data(const mesh_fem &mf, const mesh_im &mim, size_type region,
                                       const std::string &expression, size_type nb_lambda_N,
                                       size_type nb_lambda_T, Coulomb_friction_terms &terms) {
  const mesh &m = mf.linked_mesh();
  check_pure_lagrange_contact_space(mf, region);
  const size_type Q = mf.get_qdim();
  signed_distance_expression dist(expression, Q);

  std::vector<size_type> nodes;
  {
    size_type k = 0;
    // Each node is taken as Q successive dofs: with Q = 2, dofs 4, 5, 8, 9 leave 4 and 8. The rows
    // below rely on the same grouping when they address component k as d + k.
    for (size_type d : mf.unreduced_dofs_on_region(m.region(region)))
      if (k++ % Q == 0) nodes.push_back(d);
  }
  const size_type nbc = size_type(mf.unreduced_dofs_on_region(m.region(region)).card() / Q);
  nodes.resize(nbc);

  terms.alpha.assign(nbc, 0.0);
  size_type index = 0;
  append_contact_node_weights(mf, mim, region, largest_extent(m), terms.alpha, index);

  const bool friction = !terms.frictionless;
  terms.gap.assign(nbc, 0.0);
  terms.BN1 = contact_row_matrix(nbc, mf.nb_dof());
  if (friction) terms.BT1 = contact_row_matrix(nbc * (Q - 1), mf.nb_dof());
  bgeot::base_small_vector n(Q);
  std::vector<bgeot::base_small_vector> t;
  for (size_type i = 0; i < nbc; ++i) {
    const size_type d = nodes[i];
    const bgeot::base_node p = mf.point_of_dof(d);
    LAVO_ASSERT_THROW(p.size() == Q, "dimensions mismatch");
    terms.gap[i] = dist.value(p.begin());
    const double h = 0.001 * m.convex_radius_estimate(mf.first_convex_of_dof(d));
    dist.normal(p.begin(), terms.gap[i], h, n.begin());
    for (size_type k = 0; k < Q; ++k) terms.BN1.write(i, d + k, n[k]);
    if (friction) {
      Gram_Schmidt_tangent_basis(Q - 1, n, t);
      // Node i owns Q - 1 successive rows: with Q = 3, node 2 fills rows 4 and 5.
      for (size_type a = 0; a + 1 < Q; ++a)
        for (size_type k = 0; k < Q; ++k) terms.BT1.write(i * (Q - 1) + a, d + k, t[a][k]);
    }
  }
  LAVO_ASSERT_THROW(nb_lambda_N == nbc, "Wrong size of multiplier for the contact condition");
  if (friction)
    LAVO_ASSERT_THROW(nb_lambda_T == nbc * (Q - 1), "Wrong size of multiplier for the friction condition");
  terms.scaled_ready = false;
}

} // namespace velmor
