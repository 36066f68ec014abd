// Small meshes shared by the tests of spaces, interpolation and derivatives.
#ifndef VELMOR_SPACE_TEST_UTIL_H
#define VELMOR_SPACE_TEST_UTIL_H

#include <vector>

#include "bgeot_test_util.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_regular_meshes.h"

namespace space_test {

/// Counts the updates it is asked to make.
struct follower : public velmor::context_dependencies {
  mutable int updates = 0;
  void update_from_context() const override { ++updates; }
};

/// Two triangles (0,1,2) and (1,3,2) on the unit square, sharing the diagonal.
inline void two_triangles(velmor::mesh &m) {
  using bgeot_test::pt;
  m.add_point(pt({0, 0}));
  m.add_point(pt({1, 0}));
  m.add_point(pt({0, 1}));
  m.add_point(pt({1, 1}));
  m.add_triangle(0, 1, 2);
  m.add_triangle(1, 3, 2);
}

/// The simplex mesh of the unit box with counts[i] cells along direction i.
inline void unit_mesh(velmor::mesh &m, std::vector<bgeot::size_type> counts) {
  velmor::regular_unit_mesh(m, counts, bgeot::simplex_geotrans(velmor::dim_type(counts.size()), 1));
}

/// The outer faces of m added to its region r.
inline void outer_faces_to_region(velmor::mesh &m, bgeot::size_type r) {
  velmor::mesh_region outer;
  velmor::outer_faces_of_mesh(m, velmor::mesh_region::all_convexes().from_mesh(m), outer);
  velmor::mesh_region R = m.region(r);
  for (velmor::mesh_region_visitor v(outer, m); !v.finished(); ++v) R.add(v.cv(), v.f());
}

} // namespace space_test

#endif
