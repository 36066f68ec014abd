// Small meshes and measures shared by the mesh tests.
#ifndef VELMOR_MESH_TEST_UTIL_H
#define VELMOR_MESH_TEST_UTIL_H

#include "bgeot_test_util.h"
#include "mesh/velmor_mesh.h"

namespace mesh_test {

/// Sum of the measures of every convex.
inline double total_measure(const velmor::mesh &m) {
  double s = 0;
  for (velmor::size_type cv : m.convex_index()) s += m.convex_area_estimate(cv);
  return s;
}

/// Two triangles (0,1,2) and (1,3,2) on the unit square.
inline void two_triangles(velmor::mesh &m) {
  using bgeot_test::pt;
  m.add_point(pt({0, 0}));
  m.add_point(pt({1, 0}));
  m.add_point(pt({0, 1}));
  m.add_point(pt({1, 1}));
  m.add_triangle(0, 1, 2);
  m.add_triangle(1, 3, 2);
}

} // namespace mesh_test

#endif
