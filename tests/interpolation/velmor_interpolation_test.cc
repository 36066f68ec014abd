/*
 * Checks interpolation between finite element spaces, on one mesh and across two, by sampling
 * known polynomials at the source nodes and comparing the result at the target nodes. Where a
 * matrix is built as well, its product with the source vector must give the same values as the
 * direct call. Further tests cover packed components and copies, reduced spaces, nodes outside the
 * source mesh and the averaging of values held per convex. Spaces get their elements first, since
 * nb_dof fixes the vector sizes.
 */
#include "interpolation/velmor_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using space_test::two_triangles;
using space_test::unit_mesh;

namespace {

typedef std::function<double(const base_node &)> field_fn;

// The field of f at the nodes of mf (Q components: component k is f + k).
std::vector<double> field_of(const mesh_fem &mf, const field_fn &f) {
  std::vector<double> u(mf.nb_dof());
  for (size_type d = 0; d < u.size(); ++d) u[d] = f(mf.point_of_dof(d)) + mf.component_of_dof(d);
  return u;
}

// Finds dof and component from the position in v. With a stride of 2, entry 5 is dof 2, component
// 1. With a stride of 1 the space itself tells the component, which adds k to f just as field_of
// does.
double max_error(const mesh_fem &mf, const std::vector<double> &v, const field_fn &f, size_type q = 1,
                 size_type stride_components = 1) {
  double e = 0;
  for (size_type i = 0; i < v.size(); ++i) {
    const size_type d = size_type(i / q / stride_components);
    // Spaces of Qdim above 1 number their components; a scalar target of a vector
    // source holds stride_components values per dof.
    const size_type k = stride_components == 1 ? mf.component_of_dof(d) : size_type((i / q) % stride_components);
    e = std::max(e, std::abs(v[i] - (f(mf.point_of_dof(d)) + k)));
  }
  return e;
}

// Of total degree 2 because of the xy and x^2 terms, so a source of degree 2 or more holds it
// exactly.
const field_fn quadratic = [](const base_node &x) { return 1 + 2 * x[0] - x[1] + 3 * x[0] * x[1] - x[0] * x[0]; };
const field_fn affine = [](const base_node &x) { return 0.5 - 2 * x[0] + 3 * x[1]; };

// M U computed by hand.
std::vector<double> times(const interpolation_matrix &M, const std::vector<double> &u) {
  std::vector<double> r(M.nrows(), 0.0);
  // Goes through each entry with read, stored or not, so the result does not depend on the sparse
  // storage. u needs as many values as M has columns.
  for (size_type i = 0; i < M.nrows(); ++i)
    for (size_type j = 0; j < M.ncols(); ++j) r[i] += M.read(i, j) * u[j];
  return r;
}

} // namespace

TEST(InterpolationOneMesh, ReproducesPolynomialsOfTheSourceDegree) {
  // The source degree must be at least that of f, while the target degree may be lower, as in 2 ->
  // 1: the values are compared at the target nodes, not between them.
  struct row {
    short_type ks, kt;
    field_fn f;
  } rows[] = {{1, 1, affine}, {1, 3, affine}, {2, 1, quadratic}, {2, 3, quadratic}, {3, 2, quadratic}};
  mesh m;
  unit_mesh(m, {3, 2});
  for (const row &r : rows) {
    mesh_fem S(m), T(m);
    S.set_classical_element(r.ks);
    T.set_classical_element(r.kt);
    std::vector<double> u = field_of(S, r.f), v(T.nb_dof());
    interpolate_with_size_check(S, T, u, v);
    EXPECT_LT(max_error(T, v, r.f), 1e-12) << r.ks << " -> " << r.kt;
    // The matrix form gives the same values.
    interpolation_matrix M(T.nb_dof(), S.nb_dof());
    // Rows belong to target dofs and columns to source dofs, the sizes given to M above.
    build_interpolation_matrix(S, T, M);
    const std::vector<double> mv = times(M, u);
    for (size_type i = 0; i < v.size(); ++i) EXPECT_NEAR(mv[i], v[i], 1e-12);
  }
}

TEST(InterpolationOneMesh, ComponentsCopiesAndComplexValues) {
  mesh m;
  unit_mesh(m, {2, 2});
  mesh_fem S(m, 3), T(m);
  S.set_classical_element(2);
  T.set_classical_element(1);
  // Two copies of a 3-component field: entry (d, copy w) at d * 2 + w; copy 1 is twice copy 0.
  const std::vector<double> one = field_of(S, quadratic);
  // A vector may be a multiple of the source dofs long; here the factor is 2. The scalar target
  // then takes 3 components times 2 copies, 6 values per node.
  std::vector<double> u(2 * one.size()), v(2 * 3 * T.nb_dof());
  for (size_type i = 0; i < one.size(); ++i) {
    u[2 * i] = one[i];
    u[2 * i + 1] = 2 * one[i];
  }
  interpolate_with_size_check(S, T, u, v);
  for (size_type d = 0; d < T.nb_dof(); ++d)
    for (size_type k = 0; k < 3; ++k) {
      const double expect = quadratic(T.point_of_dof(d)) + k;
      // Copies vary fastest, then components: d = 1, k = 2, copy 1 is entry (1 * 3 + 2) * 2 + 1 =
      // 11.
      EXPECT_NEAR(v[(d * 3 + k) * 2], expect, 1e-12);
      EXPECT_NEAR(v[(d * 3 + k) * 2 + 1], 2 * expect, 1e-12);
    }
  // Complex fields: real and imaginary parts interpolate alike.
  mesh_fem Ss(m);
  Ss.set_classical_element(2);
  const std::vector<double> re = field_of(Ss, quadratic);
  std::vector<std::complex<double>> cu(re.size()), cv(T.nb_dof());
  for (size_type i = 0; i < re.size(); ++i) cu[i] = {re[i], -re[i]};
  interpolate_with_size_check(Ss, T, cu, cv);
  for (size_type d = 0; d < T.nb_dof(); ++d) {
    EXPECT_NEAR(cv[d].real(), quadratic(T.point_of_dof(d)), 1e-12);
    EXPECT_NEAR(cv[d].imag(), -quadratic(T.point_of_dof(d)), 1e-12);
  }
}

TEST(InterpolationOneMesh, RefusalsAndPartialSources) {
  mesh m;
  two_triangles(m);
  mesh_fem S(m), T(m, 3);
  S.set_classical_element(1);
  T.set_classical_element(1);
  // The mesh has 4 nodes, so u fits the scalar source and v the 12 dofs of the target; what is
  // refused first is the component count.
  std::vector<double> u(4), v(12), empty;
  EXPECT_EQ(message_of([&] { interpolate_with_size_check(S, T, u, v); }),
            "Attempt to interpolate a field of dimension 1 on a mesh_fem whose Qdim is 3");
  EXPECT_EQ(message_of([&] { interpolate_with_size_check(S, T, u, empty); }), "Dimensions mismatch");
  // Five values are not a multiple of the 4 source dofs, so no number of copies fits.
  std::vector<double> u5(5);
  EXPECT_EQ(message_of([&] { interpolate_with_size_check(S, T, u5, v); }), "Dimensions mismatch");
  // A source without dofs is a size error, not a division by zero.
  mesh_fem no_dof(m);
  std::vector<double> none, v4(4);
  EXPECT_EQ(message_of([&] { interpolate_with_size_check(no_dof, S, none, v4); }), "Dimensions mismatch");
  mesh_point_locator loc(m, 1e-10);
  loc.add_point_with_id(pt({0.2, 0.2}), 0);
  EXPECT_EQ(message_of([&] { interpolate_at_points_with_size_check(no_dof, loc, none, v4, 0); }),
            "Dimension of vector mismatch");

  // A convex with a target element but no source element: its own nodes stay 0.
  mesh_fem half(m), P1(m);
  half.set_classical_element(1);
  // An empty pfem takes the element off convex 1, while convex 0 keeps its own.
  half.set_element(1, pfem());
  P1.set_classical_element(1);
  // The start value -1 separates three outcomes: nodes reached from convex 0 become 1, missed ones
  // 0, and an untouched entry would stay -1.
  std::vector<double> h(half.nb_dof(), 1.0), r(P1.nb_dof(), -1.0);
  interpolate_with_size_check(half, P1, h, r);
  size_type zeros = 0;
  for (double x : r) zeros += x == 0.0;
  EXPECT_EQ(zeros, 1u);  // the corner that only convex 1 holds
}

TEST(InterpolationOneMesh, ReducedSpacesOnBothEnds) {
  mesh m;
  two_triangles(m);
  mesh_fem S(m), T(m);
  S.set_classical_element(1);
  T.set_classical_element(1);
  // S: one dof, the constant; T: dofs are pairs of nodes summed.
  lavo::col_matrix<lavo::wsvector<double>> Rs(1, 4), Rt(2, 4);
  lavo::row_matrix<lavo::wsvector<double>> Es(4, 1), Et(4, 2);
  // The extension matrices E go from reduced dofs to the 4 nodes, the reduction matrices R back. i
  // / 2 puts nodes 0 and 1 in the first pair, nodes 2 and 3 in the second.
  for (size_type i = 0; i < 4; ++i) {
    Rs.write(0, i, 0.25);
    Es.write(i, 0, 1.0);
    Rt.write(i / 2, i, 1.0);
    Et.write(i, i / 2, 1.0);
  }
  // Done after the elements are set, since the matrices have one row or column for each of the 4
  // basic dofs.
  S.set_reduction_matrices(Rs, Es);
  T.set_reduction_matrices(Rt, Et);
  std::vector<double> u = {3.0}, v(2);
  interpolate_with_size_check(S, T, u, v);
  // The value 3 extends to 3 at each node, and each target dof sums two nodes: 3 + 3 = 6. The
  // matrix carries the same factor, 1 + 1 = 2.
  EXPECT_DOUBLE_EQ(v[0], 6.0);
  EXPECT_DOUBLE_EQ(v[1], 6.0);
  interpolation_matrix M(2, 1);
  build_interpolation_matrix(S, T, M);
  EXPECT_DOUBLE_EQ(M.read(0, 0), 2.0);
  EXPECT_DOUBLE_EQ(M.read(1, 0), 2.0);
}

TEST(InterpolationBetweenMeshes, ReproducesPolynomialsAndMatchesTheMatrix) {
  mesh ms, mt;
  unit_mesh(ms, {4, 3});
  // The grids have different cells, so target nodes generally fall inside source convexes and must
  // be located there first. The tolerance is looser than on one mesh.
  unit_mesh(mt, {3, 5});
  mesh_fem S(ms), T(mt, 2), S2(ms, 2);
  S.set_classical_element(2);
  S2.set_classical_element(2);
  T.set_classical_element(1);
  std::vector<double> u = field_of(S2, quadratic), v(T.nb_dof());
  interpolate_with_size_check(S2, T, u, v);
  EXPECT_LT(max_error(T, v, quadratic), 1e-10);
  interpolation_matrix M(T.nb_dof(), S2.nb_dof());
  build_interpolation_matrix(S2, T, M);
  const std::vector<double> mv = times(M, u);
  for (size_type i = 0; i < v.size(); ++i) EXPECT_NEAR(mv[i], v[i], 1e-10);
  // A scalar target of a 2-component source takes both components.
  mesh_fem T1(mt);
  T1.set_classical_element(1);
  std::vector<double> v2(2 * T1.nb_dof());
  interpolate_with_size_check(S2, T1, u, v2);
  // The last arguments say one copy and two components per dof, because the scalar target does not
  // number components itself.
  EXPECT_LT(max_error(T1, v2, quadratic, 1, 2), 1e-10);
}

TEST(InterpolationBetweenMeshes, OutsideNodesMissedOrExtrapolated) {
  // The target covers [0, 1.5] x [0, 1]; the source only the unit square.
  mesh ms, mt;
  unit_mesh(ms, {3, 3});
  unit_mesh(mt, {3, 2});
  bgeot::base_matrix stretch(2, 2);
  stretch(0, 0) = 1.5;
  stretch(1, 1) = 1.0;
  // Stretches the target before its spaces are used: the grid columns move to x = 0, 0.5, 1 and
  // 1.5.
  mt.points().transformation(stretch);
  mesh_fem S(ms), T(mt);
  S.set_classical_element(1);
  T.set_classical_element(1);
  const std::vector<double> u = field_of(S, affine);
  std::vector<double> v0(T.nb_dof()), v2(T.nb_dof());
  // The warning level is global, so it is saved here and put back after the one call that misses
  // nodes.
  const int level = lavo::warning_level();
  lavo::set_warning_level(0);  // the missed nodes would be reported at level 2
  interpolate_with_size_check(S, T, u, v0, 0);
  lavo::set_warning_level(level);
  interpolate_with_size_check(S, T, u, v2, 2);
  size_type outside = 0;
  for (size_type d = 0; d < T.nb_dof(); ++d) {
    const base_node p = T.point_of_dof(d);
    // The margin keeps the column at x = 1, on the border of the source, among the inside nodes.
    // Just the column at 1.5, with its 3 nodes, counts as outside.
    if (p[0] > 1 + 1e-9) {
      ++outside;
      EXPECT_EQ(v0[d], 0.0);
    } else {
      EXPECT_NEAR(v0[d], affine(p), 1e-10);
    }
    // An affine field extrapolates exactly.
    EXPECT_NEAR(v2[d], affine(p), 1e-10);
  }
  EXPECT_EQ(outside, 3u);

  // On a caller's locator the missed ids come back and the values stay as they were.
  mesh_point_locator loc(ms, 1e-10);
  loc.add_point_with_id(pt({0.5, 0.25}), 0);
  loc.add_point_with_id(pt({3.0, 0.5}), 1);
  // Filled with 7 to show that a missed point is left alone, while the call between spaces above
  // gives 0 for missed nodes.
  std::vector<double> at(2, 7.0);
  dal::bit_vector missed;
  interpolate_at_points_with_size_check(S, loc, u, at, 0, &missed);
  EXPECT_NEAR(at[0], affine(pt({0.5, 0.25})), 1e-12);
  EXPECT_EQ(at[1], 7.0);
  EXPECT_EQ(missed.card(), 1u);
  EXPECT_TRUE(missed.is_in(1));
  std::vector<double> none;
  EXPECT_EQ(message_of([&] { interpolate_at_points_with_size_check(S, loc, u, none, 0, &missed); }),
            "Dimension of vector mismatch");
}

TEST(InterpolationBetweenMeshes, TargetMustBeScalarLagrange) {
  struct not_lagrange : public PK_fem_ {
    // Changes the Lagrange flag and nothing else, so the refusal can come from the flag alone.
    not_lagrange() : PK_fem_(2, 1) { is_lagrange_ = false; }
  };
  mesh ms, mt;
  two_triangles(ms);
  two_triangles(mt);
  mesh_fem S(ms), T(mt);
  S.set_classical_element(1);
  T.set_classical_element(1);
  // One unfit element is enough: convex 0 keeps its classical one and the whole call is still
  // refused.
  T.set_element(1, pfem(new not_lagrange));
  std::vector<double> u(4), v(4);
  EXPECT_EQ(message_of([&] { interpolate_with_size_check(S, T, u, v); }),
            "Target fem not convenient for interpolation");
}

TEST(ConvexData, EachDofTakesTheMeanOfItsConvexes) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  // Two values per convex: (1, 10) on convex 0, (3, 30) on convex 1.
  std::vector<double> u = {1, 10, 3, 30}, w;
  // The number of values per convex follows from the length of u, 4 values over 2 convexes. The
  // call sizes w itself: 4 dofs times 2 values.
  interpolate_convex_data(mf, u, w);
  ASSERT_EQ(w.size(), 8u);
  for (size_type d = 0; d < 4; ++d) {
    const size_type n = mf.convexes_of_dof(d).size();
    // A dof on both convexes takes (1 + 3) / 2 = 2 and (10 + 30) / 2 = 20; a corner of one convex
    // keeps that convex's pair.
    const double expect = n == 2 ? 2.0 : (mf.convexes_of_dof(d)[0] == 0 ? 1.0 : 3.0);
    EXPECT_DOUBLE_EQ(w[2 * d], expect);
    EXPECT_DOUBLE_EQ(w[2 * d + 1], 10 * expect);
  }
  std::vector<std::complex<double>> cu = {{1, -1}, {3, -3}}, cw;
  interpolate_convex_data(mf, cu, cw);
  // Averaging is linear, so imaginary parts that start as the opposite of the real ones must stay
  // so.
  for (size_type d = 0; d < 4; ++d) EXPECT_DOUBLE_EQ(cw[d].imag(), -cw[d].real());
}
