// Level sets filled from functions of the real point, for the level-set tests.
#ifndef VELMOR_LEVEL_SET_TEST_UTIL_H
#define VELMOR_LEVEL_SET_TEST_UTIL_H

#include <functional>

#include "geometry/bgeot_geotrans_precomp.h"
#include "integration/velmor_integration.h"
#include "level_set/velmor_level_set.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace level_set_test {

typedef std::function<double(const bgeot::base_node &)> real_function;

/// Fills the values of `which` with f at the dofs of the level set's space.
inline void fill(velmor::level_set &ls, unsigned which, const real_function &f) {
  const velmor::mesh_fem &mf = ls.get_mesh_fem();
  std::vector<double> &v = ls.values(which);
  for (bgeot::size_type d = 0; d < mf.nb_dof(); ++d) v[d] = f(mf.point_of_dof(d));
}

/// Integral of f over the element points of convex cv's method of mim (0 without one).
inline double integrate_on(const velmor::mesh_im &mim, bgeot::size_type cv, const real_function &f) {
  const velmor::mesh &m = mim.linked_mesh();
  const velmor::pintegration_method &pim = mim.method_of_convex(cv);
  if (!pim || pim->kind() == velmor::IM_NONE_KIND) return 0;
  const velmor::approx_integration &ai = pim->approx_part();
  bgeot::base_matrix G;
  m.points_of_convex_matrix(cv, G);
  double s = 0;
  for (bgeot::size_type k = 0; k < ai.point_count(); ++k) {
    bgeot::geotrans_interpolation_context c(m.trans_of_convex(cv), ai.point(k), G);
    s += ai.weight(k) * c.J() * f(c.xreal());
  }
  return s;
}

/// Integral of f over the element points of every convex's method of mim.
inline double integrate(const velmor::mesh_im &mim, const real_function &f) {
  double s = 0;
  for (bgeot::size_type cv : mim.linked_mesh().convex_index()) s += integrate_on(mim, cv, f);
  return s;
}

} // namespace level_set_test

#endif
