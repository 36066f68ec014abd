/*
 * Checks squared L2 integrals and those of first and second derivatives against values worked out
 * by hand on the unit square. A test meshes the square, samples a function at the dofs with nodal,
 * and hands the wrapped vector to the integral together with an integration method and a region.
 * The second test keeps to simple linear or constant fields and varies the complex part, the
 * region and faulty input.
 */
#include "procedures/velmor_field_norms.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>

#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

struct unit_square {
  mesh m;
  // Built from m, so it has to be declared after it: members are initialised in declaration order
  // and destroyed in reverse.
  mesh_im mim{m};
  unit_square() {
    space_test::unit_mesh(m, {3, 3});
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(6)"));
  }
  mesh_region all() const { return mesh_region(m.convex_index()); }
};

// Component c of the field at x, on the dofs of mf.
std::vector<double> nodal(const mesh_fem &mf, const std::function<double(const base_node &, size_type)> &f) {
  std::vector<double> u(mf.nb_dof());
  for (size_type d = 0; d < u.size(); ++d) u[d] = f(mf.point_of_dof(d), mf.component_of_dof(d));
  return u;
}

} // namespace

TEST(FieldNorms, SquaredIntegralsOfKnownFields) {
  unit_square s;
  struct row {
    const char *what;
    short_type k;
    dim_type q;
    std::function<double(const base_node &, size_type)> u;
    // The expected values are squares, with no root taken. For x + 2y, L2 is 1/3 + 4/3 plus the
    // cross term 4 * 1/4 = 1, and H1 is 1 + 4 = 5.
    double L2, H1, H2;
  } rows[] = {
      {"constant -3", 1, 1, [](const base_node &, size_type) { return -3.0; }, 9, 0, 0},
      {"x", 1, 1, [](const base_node &x, size_type) { return x[0]; }, 1.0 / 3, 1, 0},
      {"x + 2y", 1, 1, [](const base_node &x, size_type) { return x[0] + 2 * x[1]; }, 1.0 / 3 + 4.0 / 3 + 1, 5, 0},
      // (xy)_xy = (xy)_yx = 1.
      {"xy on P2", 2, 1, [](const base_node &x, size_type) { return x[0] * x[1]; }, 1.0 / 9, 2.0 / 3, 2},
      {"x^2 on P2", 2, 1, [](const base_node &x, size_type) { return x[0] * x[0]; }, 1.0 / 5, 4.0 / 3, 4},
  };
  for (const row &r : rows) {
    mesh_fem mf(s.m, r.q);
    mf.set_classical_element(r.k);
    const std::vector<double> u = nodal(mf, r.u);
    EXPECT_NEAR(squared_L2_integral(s.mim, mf, values_of(u), s.all()), r.L2, 1e-12) << r.what;
    EXPECT_NEAR(squared_H1_semi_integral(s.mim, mf, values_of(u), s.all()), r.H1, 1e-12) << r.what;
    EXPECT_NEAR(squared_H2_semi_integral(s.mim, mf, values_of(u), s.all()), r.H2, 1e-11) << r.what;
  }
}

TEST(FieldNorms, ComplexPartsRegionsAndErrors) {
  unit_square s;
  mesh_fem mf(s.m);
  mf.set_classical_element(1);
  const std::vector<double> x = nodal(mf, [](const base_node &p, size_type) { return p[0]; });
  std::vector<std::complex<double>> z(x.size());
  // The imaginary part is the constant 2, hence 2 * 2 = 4 over the unit area and a zero gradient.
  for (size_type i = 0; i < x.size(); ++i) z[i] = std::complex<double>(x[i], 2);
  EXPECT_NEAR(squared_L2_integral(s.mim, mf, real_part_of(z.data(), z.size()), s.all()), 1.0 / 3, 1e-12);
  EXPECT_NEAR(squared_L2_integral(s.mim, mf, imag_part_of(z.data(), z.size()), s.all()), 4, 1e-12);
  EXPECT_NEAR(squared_H1_semi_integral(s.mim, mf, imag_part_of(z.data(), z.size()), s.all()), 0, 1e-12);

  // Part of the mesh, no convex at all, and the boundary faces (a region of faces).
  dal::bit_vector half;
  for (size_type cv : s.m.convex_index())
    if (cv % 2) half.add(cv);
  const std::vector<double> one(mf.nb_dof(), 1.0);
  EXPECT_NEAR(squared_L2_integral(s.mim, mf, values_of(one), mesh_region(half)), 0.5, 1e-12);
  // A default region holds no convex and must give exactly 0, not the integral over the whole
  // mesh.
  EXPECT_EQ(squared_L2_integral(s.mim, mf, values_of(one), mesh_region()), 0.0);
  // A face without neighbour lies on the outline, so the field 1 integrates to the perimeter 4.
  // For x, the side x = 1 gives 1, the side x = 0 gives 0, and top and bottom give 1/3 each.
  mesh_region boundary;
  for (size_type cv : s.m.convex_index())
    for (short_type f = 0; f < 3; ++f)
      if (s.m.neighbour_of_convex(cv, f) == bgeot::mesh_structure::none) boundary.add(cv, f);
  EXPECT_NEAR(squared_L2_integral(s.mim, mf, values_of(one), boundary), 4, 1e-12);
  EXPECT_NEAR(squared_L2_integral(s.mim, mf, values_of(x), boundary), 1 + 2.0 / 3, 1e-12);

  // Errors come from the assembly.
  const std::vector<double> short_u(mf.nb_dof() - 1, 1.0);
  EXPECT_NE(message_of([&] { squared_L2_integral(s.mim, mf, values_of(short_u), s.all()); }), "<no error>");
  dal::bit_vector foreign;
  foreign.add(1000);
  EXPECT_EQ(message_of([&] { squared_L2_integral(s.mim, mf, values_of(one), mesh_region(foreign)); }),
            "error: the convex 1000 is not part of the mesh");
  // Convexes without a method are left out.
  mesh_im none(s.m);
  EXPECT_EQ(squared_L2_integral(none, mf, values_of(one), s.all()), 0.0);
}
