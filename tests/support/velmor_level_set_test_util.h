// Level sets filled from functions of the real point, for the level-set tests.
#ifndef VELMOR_LEVEL_SET_TEST_UTIL_H
#define VELMOR_LEVEL_SET_TEST_UTIL_H

#include <functional>

#include "level_set/velmor_level_set.h"
#include "space/velmor_mesh_fem.h"

namespace level_set_test {

typedef std::function<double(const bgeot::base_node &)> real_function;

/// Fills the values of `which` with f at the dofs of the level set's space.
inline void fill(velmor::level_set &ls, unsigned which, const real_function &f) {
  const velmor::mesh_fem &mf = ls.get_mesh_fem();
  std::vector<double> &v = ls.values(which);
  for (bgeot::size_type d = 0; d < mf.nb_dof(); ++d) v[d] = f(mf.point_of_dof(d));
}

} // namespace level_set_test

#endif
