/*
 * Compares differentiated, stress and convected fields with closed formulas at the nodes of the
 * target space. The tests share one path: build a mesh, give the spaces their elements, sample a
 * formula with nodal, run the operation, then check the result dof by dof. Elements must be set
 * before any vector is sized, because the sizes come from nb_dof. Refusals are checked through the
 * exact text of the error message.
 */
#include "interpolation/velmor_derivatives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "interpolation/velmor_convect.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using space_test::two_triangles;
using space_test::unit_mesh;

namespace {

// u(x, y) = a x^2 + b x y + c y^2 + d x + e y + f, with its derivatives.
struct quad2 {
  // The second derivatives are constant: 2a for xx, b for xy and 2c for yy. The Hessian test uses
  // them directly.
  double a, b, c, d, e, f;
  double value(const base_node &x) const {
    return a * x[0] * x[0] + b * x[0] * x[1] + c * x[1] * x[1] + d * x[0] + e * x[1] + f;
  }
  double dx(const base_node &x) const { return 2 * a * x[0] + b * x[1] + d; }
  double dy(const base_node &x) const { return b * x[0] + 2 * c * x[1] + e; }
};

// Passes the component along with the point, so the same helper samples scalar and vector spaces.
// Scalar callers ignore the second argument.
std::vector<double> nodal(const mesh_fem &mf, const std::function<double(const base_node &, size_type)> &f) {
  std::vector<double> u(mf.nb_dof());
  for (size_type d = 0; d < u.size(); ++d) u[d] = f(mf.point_of_dof(d), mf.component_of_dof(d));
  return u;
}

} // namespace

// The source degree must reach the degree of the field, or the sampled function is no longer the
// formula: degree 1 gets a linear field, degrees 2 and 3 a full quadratic.
TEST(FieldGradient, LinearFieldsHaveConstantGradientsQuadraticExactOnes) {
  mesh m;
  unit_mesh(m, {3, 2});
  struct row {
    short_type ks;
    quad2 u;
  } rows[] = {{1, {0, 0, 0, 2, -3, 1}}, {2, {1, -2, 0.5, 2, -3, 1}}, {3, {1, -2, 0.5, 2, -3, 1}}};
  for (const row &r : rows) {
    mesh_fem S(m), T(m);
    S.set_classical_element(r.ks);
    T.set_classical_element(2);
    std::vector<double> u = nodal(S, [&](const base_node &x, size_type) { return r.u.value(x); }), g;
    // The caller sizes the output: two derivatives per target dof, x before y.
    g.resize(2 * T.nb_dof());
    field_gradient(S, T, u, g);
    for (size_type d = 0; d < T.nb_dof(); ++d) {
      const base_node x = T.point_of_dof(d);
      // For the quadratic rows at (0.5, 0.5) the expected pair is 1 - 1 + 2 = 2 and -1 + 0.5 - 3 =
      // -3.5.
      EXPECT_NEAR(g[2 * d], r.u.dx(x), 1e-10) << r.ks;
      EXPECT_NEAR(g[2 * d + 1], r.u.dy(x), 1e-10) << r.ks;
    }
  }
}

TEST(FieldHessian, QuadraticFieldsHaveConstantHessians) {
  mesh m;
  unit_mesh(m, {2, 2});
  mesh_fem S(m), T(m);
  S.set_classical_element(2);
  T.set_classical_element(1);
  const quad2 q{1.5, -2, 0.5, 2, -3, 1};
  // Four entries per target dof, a 2 by 2 matrix. With this q they are 3, -2, -2, 1 at each node.
  std::vector<double> u = nodal(S, [&](const base_node &x, size_type) { return q.value(x); }), h(4 * T.nb_dof());
  field_hessian(S, T, u, h);
  for (size_type d = 0; d < T.nb_dof(); ++d) {
    EXPECT_NEAR(h[4 * d + 0], 2 * q.a, 1e-9);
    EXPECT_NEAR(h[4 * d + 1], q.b, 1e-9);
    EXPECT_NEAR(h[4 * d + 2], q.b, 1e-9);
    EXPECT_NEAR(h[4 * d + 3], 2 * q.c, 1e-9);
  }
  // Complex fields: both parts are differentiated.
  std::vector<std::complex<double>> cu(u.size()), ch(h.size());
  // The imaginary part is twice the real one, so dropping or swapping a part would show in the
  // comparison.
  for (size_type i = 0; i < u.size(); ++i) cu[i] = {u[i], 2 * u[i]};
  field_hessian(S, T, cu, ch);
  for (size_type i = 0; i < h.size(); ++i) {
    EXPECT_NEAR(ch[i].real(), h[i], 1e-9);
    EXPECT_NEAR(ch[i].imag(), 2 * h[i], 1e-9);
  }
}

TEST(FieldGradient, ComponentLayoutsAndRefusals) {
  mesh m;
  unit_mesh(m, {2, 1});
  mesh_fem S(m, 3), T1(m), T3(m, 3), T2(m, 2);
  S.set_classical_element(1);
  T1.set_classical_element(1);
  T3.set_classical_element(1);
  T2.set_classical_element(1);
  // Component q is (q + 1) x - q y: gradient (q + 1, -q).
  std::vector<double> u = nodal(S, [](const base_node &x, size_type q) { return (q + 1.0) * x[0] - double(q) * x[1]; });
  // A scalar target holds 3 components times 2 derivatives, 6 values per dof. The target with 3
  // components already has a dof for each, so it holds 2 values per dof.
  std::vector<double> g1(6 * T1.nb_dof()), g3(2 * T3.nb_dof());
  field_gradient(S, T1, u, g1);
  field_gradient(S, T3, u, g3);
  for (size_type d = 0; d < T1.nb_dof(); ++d)
    for (size_type q = 0; q < 3; ++q) {
      // For q = 2 the gradient is (3, -2), found at offsets 4 and 5 of the dof's block of six.
      EXPECT_NEAR(g1[d * 6 + 2 * q], q + 1.0, 1e-12);
      EXPECT_NEAR(g1[d * 6 + 2 * q + 1], -double(q), 1e-12);
      // With a target of the source's Qdim the same values go to dofs d * 3 + q.
      EXPECT_NEAR(g3[(d * 3 + q) * 2], q + 1.0, 1e-12);
      EXPECT_NEAR(g3[(d * 3 + q) * 2 + 1], -double(q), 1e-12);
    }
  std::vector<double> g2(4 * T2.nb_dof());
  // The target's Qdim must be 1 or that of the source; 2 is neither for a source of 3 components.
  // The Hessian reports the same text.
  EXPECT_EQ(message_of([&] { field_gradient(S, T2, u, g2); }), "invalid Qdim for gradient mesh_fem");
  EXPECT_EQ(message_of([&] { field_hessian(S, T2, u, g2); }), "invalid Qdim for gradient mesh_fem");
  // Built exactly like m, so the refusal rests on the identity of the mesh and not on its
  // geometry.
  mesh other;
  unit_mesh(other, {2, 1});
  mesh_fem O(other);
  O.set_classical_element(1);
  EXPECT_EQ(message_of([&] { field_gradient(S, O, u, g1); }), "meshes are different.");
  std::vector<double> short_u(3);
  EXPECT_EQ(message_of([&] { field_gradient(S, T1, short_u, g1); }), "dimensions mismatch");
}

TEST(VonMisesTresca, StressIndicatorsOfSimpleStrains) {
  // The two coefficients differ so that exchanging them would show: uniaxial strain gives 2 * 3 *
  // 0.01 = 0.06, but 0.04 with the roles swapped.
  const double mu = 3, lambda = 2, e = 0.01;
  // Expected values follow from stress = lambda tr(strain) I + 2 mu strain. Uniaxial strain makes
  // the principal stresses differ by 2 mu e, and lambda cancels. The 2D shear has principal
  // stresses of plus and minus 2 mu e, so Tresca is 4 mu e = 0.12 and von Mises sqrt(3) * 0.06.
  // Rotation and translation have no strain.
  struct row {
    const char *what;
    size_type N;
    std::function<double(const base_node &, size_type)> u;
    double von_mises, tresca;
  } rows[] = {
      {"3D hydrostatic", 3, [&](const base_node &x, size_type j) { return e * x[j]; }, 0.0, 0.0},
      {"3D rotation", 3,
       [&](const base_node &x, size_type j) {
         // u = W x with W skew: (-y, x - z, y) * e
         return e * (j == 0 ? -x[1] : j == 1 ? x[0] - x[2] : x[1]);
       },
       0.0, 0.0},
      {"3D uniaxial", 3, [&](const base_node &x, size_type j) { return j == 0 ? e * x[0] : 0.0; }, 2 * mu * e,
       2 * mu * e},
      {"2D uniaxial", 2, [&](const base_node &x, size_type j) { return j == 0 ? e * x[0] : 0.0; }, 2 * mu * e,
       2 * mu * e},
      {"2D shear", 2, [&](const base_node &x, size_type j) { return e * x[1 - j]; }, 2 * std::sqrt(3.0) * mu * e,
       4 * mu * e},
      {"2D translation", 2, [&](const base_node &, size_type j) { return 1.0 + j; }, 0.0, 0.0},
  };
  for (const row &r : rows) {
    mesh m;
    unit_mesh(m, std::vector<size_type>(r.N, 2));
    mesh_fem mfu(m, dim_type(r.N)), mfvm(m), mfc(m);
    mfu.set_classical_element(1);
    mfvm.set_classical_element(1);
    mfc.set_classical_element(1);
    const std::vector<double> U = nodal(mfu, r.u), L(mfc.nb_dof(), lambda), M(mfc.nb_dof(), mu);
    for (bool tresca : {false, true}) {
      // Neither indicator can be negative, so an entry left unwritten keeps -1 and fails the
      // comparison.
      std::vector<double> VM(mfvm.nb_dof(), -1.0);
      von_mises_or_tresca_of_field(mfu, mfvm, U, VM, mfc, L, mfc, M, tresca);
      for (double v : VM) EXPECT_NEAR(v, tresca ? r.tresca : r.von_mises, 1e-12) << r.what << " tresca " << tresca;
    }
  }
  mesh m;
  two_triangles(m);
  mesh_fem mfu(m, 2), vector_space(m, 2);
  mfu.set_classical_element(1);
  vector_space.set_classical_element(1);
  // Four nodes with two components give 8 dofs, so the sizes fit and the Qdim of the target is the
  // reason for the refusal.
  std::vector<double> U(8), VM(8), c(8);
  EXPECT_EQ(message_of([&] { von_mises_or_tresca_of_field(mfu, vector_space, U, VM, mfu, c, mfu, c, false); }),
            "the space of a von Mises or Tresca field must have Qdim 1");
}

// The expected value at a node is the field at its foot, the point p - dt V reached by going back
// along the velocity. An affine field is exact on degree 1 elements and stays exact when
// extrapolated.
TEST(Convection, ConstantVelocityShiftsTheField) {
  mesh m;
  unit_mesh(m, {4, 4});
  mesh_fem mf(m), mfv(m, 2);
  mf.set_classical_element(1);
  mfv.set_classical_element(1);
  const double vx = 0.1, vy = -0.05, dt = 0.5;
  const std::vector<double> V = nodal(mfv, [&](const base_node &, size_type k) { return k == 0 ? vx : vy; });
  const std::vector<double> x = nodal(mf, [](const base_node &p, size_type) { return p[0] + 2 * p[1]; });
  for (size_type nt : {1u, 3u}) {
    std::vector<double> u = x;
    convect_field(mf, u, mfv, V, dt, nt, 2);
    for (size_type d = 0; d < u.size(); ++d) EXPECT_NEAR(u[d], x[d] - dt * (vx + 2 * vy), 1e-10) << nt;
  }
  // Unchanged mode: nodes whose foot leaves the mesh keep their value.
  std::vector<double> u = x;
  convect_field(mf, u, mfv, V, dt, 2, 0);
  for (size_type d = 0; d < u.size(); ++d) {
    const base_node p = mf.point_of_dof(d);
    // The foot lies at (x - 0.05, y + 0.025), so nodes on the left and top sides of the square
    // have theirs outside.
    const double fx = p[0] - dt * vx, fy = p[1] - dt * vy;
    // The margin keeps feet that land on the border inside despite rounding.
    const bool inside = fx >= -1e-12 && fx <= 1 + 1e-12 && fy >= -1e-12 && fy <= 1 + 1e-12;
    EXPECT_NEAR(u[d], inside ? x[d] - dt * (vx + 2 * vy) : x[d], 1e-10) << d;
  }
  // No step: nothing is checked, nothing changes.
  std::vector<double> same = x, bad_v(3);
  // Both velocity arguments are unfit, a scalar space and a vector of 3 values, yet zero steps
  // must return before looking at them. One step with the same arguments is refused below.
  convect_field(mf, same, mf, bad_v, dt, 0);
  EXPECT_EQ(same, x);
  EXPECT_EQ(message_of([&] { convect_field(mf, same, mf, bad_v, dt, 1); }),
            "The velocity field should be a vector field of the same dimension as the mesh");
}
