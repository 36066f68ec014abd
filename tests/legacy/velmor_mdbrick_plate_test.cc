// Legacy plate bricks: a thin clamped Reissner-Mindlin plate against the Kirchhoff value of
// its compliance, the counts of the mixed plate and its supports, and the recognition of
// the plate under a stacked brick.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/core_error.h"
#include "integration/velmor_integration.h"
#include "legacy/velmor_mdbrick_linear_pde.h"
#include "legacy/velmor_mdbrick_plate.h"
#include "legacy/velmor_mdbrick_solve.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_regular_meshes.h"
#include "bgeot_test_util.h"
#include "velmor_legacy_test_util.h"

using namespace velmor;
using rms = standard_model_state;
using bgeot_test::message_of;

namespace {

/// The unit square in n x n quadrilaterals with Q2 spaces ut (Qdim 2), u3, theta (Qdim 2);
/// region 1 is the whole boundary.
struct plate_square {
  mesh m;
  mesh_fem ut{m, 2}, u3{m}, th{m, 2};
  mesh_im mim{m}, mim_sub{m};
  explicit plate_square(size_type n, short_type gt_degree = 1) {
    regular_unit_mesh(m, {n, n}, bgeot::parallelepiped_geotrans(2, gt_degree));
    for (mesh_fem *mf : {&ut, &u3, &th}) mf->set_classical_element(2);
    mim.assign_method(integration_method_from_name("IM_GAUSS_PARALLELEPIPED(2,6)"));
    mim_sub.assign_method(integration_method_from_name("IM_GAUSS_PARALLELEPIPED(2,3)"));
    mesh_region outer;
    outer_faces_of_mesh(m, mesh_region::all_convexes().from_mesh(m), outer);
    for (const auto &item : outer.items())
      for (short_type f = 0; f < 4; ++f)
        if (item.second & (1u << (f + 1))) m.region(1).add(item.first, f);
  }
};

template <typename MS> void linear_solve(MS &ms, mdbrick_abstract<MS> &pb) {
  lavo::iteration_controller iter(1e-10, 0);
  lavo::default_newton_line_search ls;
  mdbrick_standard_solve(ms, pb, iter, mdbrick_select_linear_solver("superlu", pb), ls);
}

constexpr double thin_eps = 0.005;

/// Sets the bending Lamé coefficients 2 eps^3/3 (lambda, mu) to (0.3, 0.35), so D = 1 and
/// nu = 0.3, and returns a unit transverse load on the plate.
template <typename PLATE> mdbrick_plate_source_term<rms> unit_bending_under_unit_load(PLATE &plate, const mesh &m) {
  const double c = 2 * thin_eps * thin_eps * thin_eps / 3;
  plate.lambda().set_constant(plate.lambda().get_mesh_fem(), 0.3 / c);
  plate.mu().set_constant(plate.mu().get_mesh_fem(), 0.35 / c);
  const mesh_fem &md = classical_lagrange_mesh_fem(m, 0);
  std::vector<double> B(3 * md.nb_dof(), 0.0);
  for (size_type i = 0; i < md.nb_dof(); ++i) B[3 * i + 2] = 1.0;
  return mdbrick_plate_source_term<rms>(plate, md, B, std::vector<double>(2 * md.nb_dof()));
}

} // namespace

TEST(LegacyPlate, ThinClampedPlateReachesTheKirchhoffCompliance) {
  plate_square sq(8);
  mdbrick_isotropic_linearized_plate<rms> plate(sq.mim, sq.mim_sub, sq.ut, sq.u3, sq.th, thin_eps);
  mdbrick_plate_source_term<rms> load = unit_bending_under_unit_load(plate, sq.m);
  mdbrick_plate_clamped_support<rms> clamped(load, 1, 0, AUGMENTED);
  rms s(clamped);
  linear_solve(s, clamped);
  // The compliance: the integral of w, 1^T M u3 with the mass matrix of u3's space.
  mdbrick_mass_matrix<rms> mass(sq.mim, sq.u3);
  const auto &M = mass.get_K();
  const size_type nt = sq.ut.nb_dof(), nz = sq.u3.nb_dof();
  double compliance = 0;
  for (size_type j = 0; j < nz; ++j)
    for (auto it = M.col(j).begin(); it != M.col(j).end(); ++it) compliance += it.value() * s.state()[nt + j];
  EXPECT_NEAR(compliance, 0.00038912, 0.05 * 0.00038912);
  for (size_type i = 0; i < nt; ++i) EXPECT_NEAR(s.state()[i], 0.0, 1e-12);
}

TEST(LegacyPlate, MixedPlateCountsAndSupports) {
  plate_square sq(2);
  mdbrick_mixed_isotropic_linearized_plate<rms> mixed(sq.mim, sq.ut, sq.u3, sq.th, 0.1);
  const size_type nt = sq.ut.nb_dof(), nz = sq.u3.nb_dof(), nh = sq.th.nb_dof();
  EXPECT_EQ(mixed.nb_dof(), nt + 3 * nz + nh);
  EXPECT_TRUE(mixed.is_linear());
  EXPECT_FALSE(mixed.is_symmetric());
  EXPECT_FALSE(mixed.is_coercive());
  EXPECT_EQ(mixed.mixed_variables().card(), 2 * nz);
  EXPECT_EQ(legacy_test::members(mixed.mixed_variables()).front(), nt + nz + nh);
  // A load (0, 0, 1) on the mixed plate goes to e2; the simple support holds ut, u3, e2.
  const mesh_fem &md = classical_lagrange_mesh_fem(sq.m, 0);
  std::vector<double> B(3 * md.nb_dof(), 0.0);
  for (size_type i = 0; i < md.nb_dof(); ++i) B[3 * i + 2] = 1.0;
  mdbrick_plate_source_term<rms> load(mixed, md, B, std::vector<double>(2 * md.nb_dof()));
  rms s(load);
  load.compute_residual(s);
  double on_u3 = 0, on_e2 = 0;
  for (size_type i = 0; i < nz; ++i) {
    on_u3 += s.residual()[nt + i];
    on_e2 += s.residual()[nt + 2 * nz + nh + i];
  }
  EXPECT_EQ(on_u3, 0.0);
  EXPECT_NEAR(on_e2, -1.0, 1e-12); // the residual carries minus the load, of total 1
  mdbrick_plate_simple_support<rms> simple(load, 1, 0, ELIMINATED);
  mdbrick_plate_clamped_support<rms> clamped(load, 1, 0, ELIMINATED);
  EXPECT_EQ(simple.nb_dof(), mixed.nb_dof());
  EXPECT_GT(clamped.nb_constraints(), simple.nb_constraints());
}

TEST(LegacyPlate, StackedBricksRecogniseThePlate) {
  plate_square sq(2);
  mdbrick_isotropic_linearized_plate<rms> plate(sq.mim, sq.mim_sub, sq.ut, sq.u3, sq.th, 0.1);
  mdbrick_generic_elliptic<rms> other(sq.mim, sq.u3);
  const mesh_fem &md = classical_lagrange_mesh_fem(sq.m, 0);
  const std::vector<double> B(3 * md.nb_dof()), M0(2 * md.nb_dof());
  struct row {
    mdbrick_abstract<rms> *problem;
    size_type num_fem;
    const char *message;
  } rows[] = {
      {&other, 0, "This brick should only be applied to a plate problem"},
      {&plate, 1, "The mesh_fem number is not correct"},
      {&plate, 7, "The mesh_fem number is not correct"},
  };
  for (const row &r : rows) {
    for (const std::string &m :
         {message_of([&] { mdbrick_plate_source_term<rms>(*r.problem, md, B, M0, size_type(-1), r.num_fem); }),
          message_of([&] { mdbrick_plate_simple_support<rms>(*r.problem, 1, r.num_fem, AUGMENTED); }),
          message_of([&] { mdbrick_plate_clamped_support<rms>(*r.problem, 1, r.num_fem, AUGMENTED); })})
      EXPECT_NE(m.find(r.message), std::string::npos) << m;
  }
  EXPECT_NE(message_of([&] { mdbrick_isotropic_linearized_plate<rms>(sq.mim, sq.mim_sub, sq.u3, sq.u3, sq.th, 1); })
                .find("Qdim of mf_ut should be 2."),
            std::string::npos);
}

class LegacyPlateClosing : public ::testing::TestWithParam<short_type> {};

// On meshes of degree 1 and 2: faces of a degree-2 mesh have a middle point, and only
// their end points join them to their neighbours.
INSTANTIATE_TEST_SUITE_P(GeometricDegree, LegacyPlateClosing, ::testing::Values(short_type(1), short_type(2)));

TEST_P(LegacyPlateClosing, ConditionsFollowTheFreeBoundary) {
  // Regions: 1 the whole boundary, 2 the side y = 0, 3 the side y = 1, 4 the sides x = 0
  // and x = 1.
  plate_square sq(3, GetParam());
  mesh_region outer;
  outer_faces_of_mesh(sq.m, mesh_region::all_convexes().from_mesh(sq.m), outer);
  for (const auto &item : outer.items())
    for (short_type f = 0; f < 4; ++f)
      if (item.second & (1u << (f + 1))) {
        const auto pts = sq.m.ind_points_of_face_of_convex(item.first, f);
        const base_node a = sq.m.points()[pts[0]], b = sq.m.points()[pts[pts.size() - 1]];
        const double y = (a[1] + b[1]) / 2, x = (a[0] + b[0]) / 2;
        if (std::abs(y) < 1e-12) sq.m.region(2).add(item.first, f);
        else if (std::abs(y - 1) < 1e-12) sq.m.region(3).add(item.first, f);
        else if (std::abs(x) < 1e-12 || std::abs(x - 1) < 1e-12) sq.m.region(4).add(item.first, f);
      }
  mdbrick_mixed_isotropic_linearized_plate<rms> mixed(sq.mim, sq.ut, sq.u3, sq.th, 0.1);
  const size_type n = mixed.nb_dof();
  {
    // Region 1 (every outer face) is clamped, but regions 2 to 4 are recorded by no brick
    // below: their faces are free of record, so the boundary is not all clamped and its
    // free part is empty.
    mdbrick_plate_clamped_support<rms> all(mixed, 1, 0, AUGMENTED);
    mdbrick_plate_closing<rms> closing(all, 0);
    EXPECT_FALSE(closing.is_all_supported());
    EXPECT_EQ(closing.nb_dof(), all.nb_dof());
  }
  {
    // Clamped on 2, 3 and 4: every outer face is clamped and only clamped. The closing's
    // problem has multipliers and no constraint rows: one multiplier on e1.
    mdbrick_plate_clamped_support<rms> c2(mixed, 2, 0, AUGMENTED);
    mdbrick_plate_clamped_support<rms> c3(c2, 3, 0, AUGMENTED);
    mdbrick_plate_clamped_support<rms> c4(c3, 4, 0, AUGMENTED);
    sq.m.sup_region(1);
    mdbrick_plate_closing<rms> closing(c4, 0);
    EXPECT_TRUE(closing.is_all_supported());
    EXPECT_EQ(closing.nb_dof(), c4.nb_dof() + 1);
    EXPECT_TRUE(closing.mixed_variables().is_in(c4.nb_dof()));
    rms s(closing);
    closing.compute_tangent_matrix(s);
    const size_type e1 = n - 2 * sq.u3.nb_dof();
    EXPECT_EQ(s.tangent_matrix()(c4.nb_dof(), e1), 1.0);
    EXPECT_EQ(s.tangent_matrix()(e1, c4.nb_dof()), 1.0);
  }
  {
    // Simply supported on 4 (x = 0 and x = 1), loaded on 2: the free part is y = 0 and
    // y = 1, two components, two rows.
    mdbrick_plate_simple_support<rms> ss(mixed, 4, 0, AUGMENTED);
    mdbrick_plate_closing<rms> closing(ss, 0);
    EXPECT_FALSE(closing.is_all_supported());
    EXPECT_EQ(closing.get_B().nrows(), 2u);
    EXPECT_EQ(closing.nb_dof(), ss.nb_dof() + 2);
    rms s(closing);
    closing.compute_tangent_matrix(s);
    closing.compute_residual(s);
    // Clamped on 2 too: one free part (y = 1) left, no row.
    mdbrick_plate_clamped_support<rms> c2(ss, 2, 0, AUGMENTED);
    mdbrick_plate_closing<rms> one_part(c2, 0);
    EXPECT_EQ(one_part.get_B().nrows(), 0u);
    EXPECT_EQ(one_part.nb_dof(), c2.nb_dof());
  }
  // A plain plate gains nothing.
  mdbrick_isotropic_linearized_plate<rms> plate(sq.mim, sq.mim_sub, sq.ut, sq.u3, sq.th, 0.1);
  mdbrick_plate_closing<rms> plain(plate, 0);
  EXPECT_EQ(plain.nb_dof(), plate.nb_dof());
  EXPECT_EQ(plain.nb_constraints(), 0u);
}

TEST(LegacyPlate, ThinMixedPlateReachesTheKirchhoffCentreDeflection) {
  // D = 1, nu = 0.3, q = 1 on the unit square; Kirchhoff's centre deflections. A supported
  // boundary leaves e1 known up to a constant: the closing brick fixes it, by a multiplier
  // (augmented supports) or by a constraint row (eliminated ones).
  struct row {
    const char *what;
    bool clamped;
    constraints_policy policy;
    short_type k3, kth;
    size_type n;
    double expected, tolerance;
  } rows[] = {
      {"simply supported, Q2 / Q2", false, AUGMENTED, 2, 2, 8, 0.00406235, 0.02},
      {"simply supported, constraint rows", false, ELIMINATED, 2, 2, 8, 0.00406235, 0.02},
      {"clamped, Q1 / Q2", true, AUGMENTED, 1, 2, 8, 0.00126532, 0.04},
      {"clamped, Q2 / Q3, constraint rows", true, ELIMINATED, 2, 3, 4, 0.00126532, 0.01},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    plate_square sq(r.n);
    sq.u3.set_classical_element(r.k3);
    sq.th.set_classical_element(r.kth);
    mdbrick_mixed_isotropic_linearized_plate<rms> plate(sq.mim, sq.ut, sq.u3, sq.th, thin_eps);
    mdbrick_plate_source_term<rms> load = unit_bending_under_unit_load(plate, sq.m);
    std::unique_ptr<mdbrick_abstract<rms>> support;
    if (r.clamped) support.reset(new mdbrick_plate_clamped_support<rms>(load, 1, 0, r.policy));
    else support.reset(new mdbrick_plate_simple_support<rms>(load, 1, 0, r.policy));
    mdbrick_plate_closing<rms> closing(*support, 0);
    EXPECT_TRUE(closing.is_all_supported());
    rms s(closing);
    linear_solve(s, closing);
    const size_type nt = sq.ut.nb_dof();
    double centre = std::nan("");
    for (size_type d = 0; d < sq.u3.nb_dof(); ++d) {
      const base_node p = sq.u3.point_of_dof(d);
      if (std::abs(p[0] - 0.5) < 1e-9 && std::abs(p[1] - 0.5) < 1e-9) centre = s.state()[nt + d];
    }
    EXPECT_NEAR(centre, r.expected, r.tolerance * r.expected);
  }
}
