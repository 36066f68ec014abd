// Level sets: a scalar function on a mesh (and optionally a second one), given by its
// values at the dofs of the classical Lagrange space of a chosen degree. The zero set of
// the primary function cuts the mesh; readers take it convex by convex as a polynomial
// on the reference convex (mls_of_convex).
#ifndef VELMOR_LEVEL_SET_H
#define VELMOR_LEVEL_SET_H

#include <cstdint>
#include <vector>

#include "mesh/velmor_context.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

class mesh;
class mesh_fem;

class level_set : public context_dependencies {
public:
  /// Zero values on the shared Lagrange space of the degree on m (errors of the space
  /// pool). m must outlive the level set.
  level_set(const mesh &m, std::uint8_t degree = 1, bool with_secondary = false);
  ~level_set() override;
  level_set(const level_set &) = delete;
  level_set &operator=(const level_set &) = delete;

  /// The values change only through the writers: nothing to follow.
  void update_from_context() const override {}

  /// which 0: primary, 1: secondary (empty without one); "which must be 0 or 1" else.
  /// Writing through it informs no dependent: call touch() for that.
  std::vector<double> &values(unsigned which = 0);
  const std::vector<double> &values(unsigned which = 0) const;

  /// The function of convex cv on its reference convex, negated when inverted.
  /// "convex <cv> is not in the level set mesh!", "Internal error" (no element on cv),
  /// "Inconsistent state in the levelset: nb_dof=<n>, values(<which>).size=<s>", and the
  /// errors of mesher_level_set ("level is zero!").
  mesher_level_set mls_of_convex(size_type cv, unsigned which = 0, bool inverted = false) const;
  /// The same with the local dofs of cv taken in the given order (order[i] stands in
  /// place i): the function on the reference convex of the convex with its vertices in
  /// another order, when order pairs the nodes by that map. The errors above.
  mesher_level_set mls_of_convex(size_type cv, unsigned which, bool inverted, const std::vector<size_type> &order) const;

  /// Values of magnitude strictly below eps times the radius estimate of a convex holding
  /// their dof become 0; then the dependents are touched.
  void simplify(double eps = 0.01);

  const mesh &linked_mesh() const { return *mesh_; }
  std::uint8_t degree() const { return degree_; }
  const mesh_fem &get_mesh_fem() const { return *mf_; }
  bool has_secondary() const { return with_secondary_; }
  double shift() const { return shift_; }

private:
  const mesh *mesh_;
  std::uint8_t degree_;
  const mesh_fem *mf_;
  std::vector<double> primary_, secondary_;
  bool with_secondary_;
  double shift_ = 0;
};

} // namespace velmor

#endif
