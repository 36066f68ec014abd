// The global function that evaluates a function of (x, y) at the coordinates a level set
// gives to a point: x the secondary function, y the primary one. For a crack whose
// primary function vanishes on its line and whose secondary function vanishes at the tip
// (negative along the crack), (x, y) are coordinates centred on the tip.
#ifndef VELMOR_LEVEL_SET_GLOBAL_FUNCTION_H
#define VELMOR_LEVEL_SET_GLOBAL_FUNCTION_H

#include "mesh/velmor_context.h"
#include "space/velmor_global_function.h"
#include "mesher/velmor_mesher.h"

namespace velmor {

class level_set;

/// Keeps the restrictions of both functions to the last convex evaluated; a change of the
/// level set (touch) drops them. The level set and fn must outlive the object.
class global_function_on_levelset_ : public global_function, public context_dependencies {
public:
  global_function_on_levelset_(const level_set &ls, const abstract_xy_function &fn);
  ~global_function_on_levelset_() override;
  /// The context needs a convex number and a reference point; the convex must be covered
  /// by the level set (its errors otherwise).
  double val(const element_eval_context &c) const override;
  void grad(const element_eval_context &c, base_small_vector &g) const override;
  void hess(const element_eval_context &c, base_matrix &h) const override;
  void update_from_context() const override { cv_ = size_type(-1); }

private:
  const level_set &ls_;
  mutable mesher_level_set mls_x_, mls_y_;
  mutable size_type cv_ = size_type(-1);
  const abstract_xy_function &fn_;
  // Restrictions for the context's convex; the reference point.
  const base_node &prepare(const element_eval_context &c) const;
};

/// A new global_function_on_levelset_ (not entered in the stored-object registry).
pglobal_function make_global_function_on_levelset(const level_set &ls, const abstract_xy_function &fn);

} // namespace velmor

#endif
