// Projections, curvature radii, element quality and the mesher record's point and
// element operations, on small hand-made point sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "lavo/lavo_eig.h"
#include "core/core_error.h"
#include "core/bgeot_vector_ops.h"
#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher.h"
#include "mesher/velmor_mesher_record.h"
#include "bgeot_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot::vect_dist2;

namespace {

dal::bit_vector set_of(std::initializer_list<size_type> l) {
  dal::bit_vector b;
  for (size_type k : l) b.add(k);
  return b;
}

// The unit square [0, 1]^2: constraints 0 (x >= 0), 1 (x <= 1), 2 (y >= 0), 3 (y <= 1).
struct square_record {
  mesher_rectangle square{base_node(0.0, 0.0), base_node(1.0, 1.0)};
  mvf_constant one{1.0};
  mesher rec{square, one, 0.5, 1};
};

// The jacobian G = S W of the triangle (0,0), (a,0), (b,c) relative to the equilateral one.
base_matrix jacobian(const mesher &r, double a, double b, double c) {
  base_matrix S(2, 2), G(2, 2);
  S(0, 0) = a;
  S(0, 1) = b;
  S(1, 1) = c;
  bgeot::small_mult(S, r.W, G);
  return G;
}

} // namespace

TEST(mesher_projection, try_projection_on_a_ball) {
  mesher_ball ball(base_node(0.0, 0.0), 1.0);
  base_node P(0.5, 0.0);
  EXPECT_TRUE(try_projection(ball, P, false));
  EXPECT_EQ(P, base_node(0.5, 0.0)); // inside and no boundary asked: stays
  EXPECT_TRUE(try_projection(ball, P, true));
  EXPECT_NEAR(P[0], 1.0, 1e-15);
  EXPECT_NEAR(P[1], 0.0, 1e-15);
  base_node Q(3.0, 4.0);
  EXPECT_TRUE(try_projection(ball, Q, false));
  EXPECT_NEAR(Q[0], 0.6, 1e-15);
  EXPECT_NEAR(Q[1], 0.8, 1e-15);
}

TEST(mesher_projection, constrained_projection_onto_intersections) {
  square_record s;
  base_node P(0.7, 0.8);
  EXPECT_TRUE(constrained_projection(P, s.rec.constraints, dal::bit_vector()));
  EXPECT_EQ(P, base_node(0.7, 0.8));
  // The corner where x = 1 and y = 1 meet.
  EXPECT_TRUE(constrained_projection(P, s.rec.constraints, set_of({1, 3})));
  EXPECT_NEAR(P[0], 1.0, 1e-12);
  EXPECT_NEAR(P[1], 1.0, 1e-12);
  // Two parallel planes: the Gram matrix is singular, each plane is tried in turn and
  // the point ends on the last one, not on both.
  P = base_node(0.3, 0.4);
  EXPECT_FALSE(constrained_projection(P, s.rec.constraints, set_of({0, 1})));
  EXPECT_NEAR(P[0], 1.0, 1e-12);
  EXPECT_NEAR(P[1], 0.4, 1e-12);
}

TEST(mesher_projection, record_projections) {
  square_record s;
  mesher &r = s.rec;
  base_node inside(0.3, 0.4), outside(1.5, 0.5);
  EXPECT_TRUE(r.project_on_constraints(inside, dal::bit_vector()));
  EXPECT_EQ(inside, base_node(0.3, 0.4));
  EXPECT_TRUE(r.project_on_constraints(outside, dal::bit_vector()));
  EXPECT_NEAR(outside[0], 1.0, 1e-10);
  // Onto the bottom face, then checked against the marks there.
  base_node P(0.3, 0.4);
  EXPECT_TRUE(r.project_on_constraints(P, set_of({2})));
  EXPECT_NEAR(P[1], 0.0, 1e-10);
  P = base_node(0.3, 0.4);
  EXPECT_TRUE(r.project_and_check(P, set_of({0, 2})));
  EXPECT_NEAR(P[0], 0.0, 1e-12);
  EXPECT_NEAR(P[1], 0.0, 1e-12);
  EXPECT_EQ(r.marks(base_node(1.0, 0.5)), set_of({1}));
}

namespace {

// project_on_constraints as passes of every projection until the point stays.
bool plain_projection(const mesher &r, base_node &P, const dal::bit_vector &S) {
  if (S.card() == 0) {
    r.project_if_outside(P);
    return true;
  }
  for (int pass = 1;; ++pass) {
    std::vector<double> before(P.begin(), P.end());
    for (size_type k : S) r.project_on_constraint(P, k);
    r.project_if_outside(P);
    double moved = 0;
    for (size_type d = 0; d < P.size(); ++d) moved += (P[d] - before[d]) * (P[d] - before[d]);
    if (std::sqrt(moved) <= 1e-14) return pass < 1000 && r.marks(P).contains(S);
    if (pass >= 1000) return false;
  }
}

} // namespace

TEST(mesher_projection, projections_repeat_only_after_a_move) {
  // Domains that are not their own constraint: the ball cut by a plane far from its
  // centre (a shallow rim where the passes alternate many times) and near it, and a
  // shell. project_on_constraints skips a projection that would see the point it left;
  // the point and the verdict must be those of the plain passes, to the last bit.
  auto ball = std::make_shared<mesher_ball>(base_node(0.0, 0.0, 0.0), 1.0);
  auto inner = std::make_shared<mesher_ball>(base_node(0.1, 0.0, 0.0), 0.5);
  auto cap = std::make_shared<mesher_half_space>(base_node(0.0, 0.0, 0.98), base_small_vector(0.0, 0.0, 1.0));
  auto half = std::make_shared<mesher_half_space>(base_node(0.0, 0.0, 0.0), base_small_vector(0.1, 0.0, 1.0));
  mesher_intersection capped(ball, cap), halved(ball, half);
  mesher_setminus shell(ball, inner);
  const mesher_signed_distance *domains[] = {&capped, &halved, &shell};
  mvf_constant one(1.0);
  const base_node starts[] = {base_node(0.15, 0.1, 0.99), base_node(0.3, -0.2, 0.9), base_node(0.9, 0.1, 0.05),
                              base_node(1.2, 0.3, -0.2), base_node(0.55, 0.05, 0.02), base_node(0.0, 0.0, 0.5)};
  const dal::bit_vector sets[] = {set_of({0, 1}), set_of({0}), set_of({1}), dal::bit_vector()};
  for (const mesher_signed_distance *D : domains) {
    mesher r(*D, one, 0.2, 1);
    for (const base_node &start : starts)
      for (const dal::bit_vector &S : sets) {
        SCOPED_TRACE(testing::Message() << start << " onto " << S.card() << " constraints");
        base_node fast(start.size()), plain(start.size());
        std::copy(start.begin(), start.end(), fast.write_access());
        std::copy(start.begin(), start.end(), plain.write_access());
        bool ok_fast = false, ok_plain = false;
        std::string err_fast, err_plain;
        try {
          ok_fast = r.project_on_constraints(fast, S);
        } catch (const std::exception &e) {
          err_fast = e.what();
        }
        try {
          ok_plain = plain_projection(r, plain, S);
        } catch (const std::exception &e) {
          err_plain = e.what();
        }
        EXPECT_EQ(err_fast, err_plain);
        EXPECT_EQ(ok_fast, ok_plain);
        for (size_type d = 0; d < 3; ++d) EXPECT_EQ(fast[d], plain[d]) << "component " << d;
      }
  }
}

TEST(mesher_projection, newton_loops_stop_on_an_empty_shape) {
  // A ball of negative radius has no zero set: the Newton steps oscillate.
  mesher_ball empty(base_node(0.0, 0.0), -1.0);
  mvf_constant one(1.0);
  mesher r(empty, one, 0.5, 1);
  base_node P(0.5, 0.0);
  EXPECT_EQ(message_of([&] { r.project_on_constraint(P, 0); }), "Object empty, or bad signed distance");
  P = base_node(0.5, 0.0);
  EXPECT_EQ(message_of([&] { r.project_if_outside(P); }), "Object empty, or bad signed distance");
  r.add_point(base_node(0.5, 0.0), false, dal::bit_vector());
  EXPECT_EQ(message_of([&] { r.project_to_boundary(0); }).rfind("Object empty, or bad signed distance X=[", 0), 0u);
}

TEST(mesher_projection, reprojection_updates_statuses_and_traces) {
  square_record s;
  mesher &r = s.rec;
  r.add_point(base_node(0.0, 0.5), false, dal::bit_vector()); // on x = 0 but marked free
  r.add_point(base_node(0.5, 0.0), false, set_of({2}));       // consistent: nothing to do
  r.quiet_iterations = 7;
  testing::internal::CaptureStdout();
  r.reproject_point(0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Point #0 has been upgraded from [] to [0]\n");
  EXPECT_EQ(r.constraints_of(0), set_of({0}));
  EXPECT_EQ(r.quiet_iterations, 0);

  r.quiet_iterations = 7;
  testing::internal::CaptureStdout();
  r.reproject_point(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r.quiet_iterations, 7);

  // A point pulled off its corner goes back onto x = 0 and y = 1, and keeps its status.
  r.add_point(base_node(0.0, 0.3), false, set_of({0, 3}));
  r.points[2] = base_node(0.2, 0.3);
  testing::internal::CaptureStdout();
  r.reproject_point(2);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(r.points[2][0], 0.0, 1e-10);
  EXPECT_NEAR(r.points[2][1], 1.0, 1e-10);
  EXPECT_EQ(r.constraints_of(2), set_of({0, 3}));
  EXPECT_EQ(out, "");
  // Statuses are interned: equal sets share one record.
  EXPECT_EQ(r.statuses[0], r.intern_status(false, set_of({0})));
  EXPECT_NE(r.statuses[0], r.intern_status(true, set_of({0})));
}

TEST(mesher_projection, curvature_radii) {
  mesher_half_space plane(base_node(0.0, 0.0), base_small_vector(0.0, 3.0));
  EXPECT_DOUBLE_EQ(estimate_curvature_radius(plane, base_node(1.0, 2.0), true), 1e10);
  constraint_list list;
  EXPECT_DOUBLE_EQ(min_curvature_radius_of_constraints(list, dal::bit_vector(), base_node(0.0, 0.0)), 1e10);
  base_matrix H(2, 2);
  H(0, 0) = 1;
  H(1, 1) = -3;
  H(0, 1) = H(1, 0) = 0.5;
  EXPECT_NEAR(largest_eigenvalue_magnitude(H), (2 + std::sqrt(17.0)) / 2, 1e-12);
  H(0, 1) = 0.25;
  EXPECT_EQ(message_of([&] { largest_eigenvalue_magnitude(H); }), "Matrix is not symmetric");
  // A ball's curvature needs its hessian, which it does not provide.
  mesher_ball ball(base_node(0.0, 0.0), 1.0);
  EXPECT_EQ(message_of([&] { estimate_curvature_radius(ball, base_node(1.0, 0.0)); }), "Sorry, to be done");
}

TEST(mesher_quality, equilateral_collinear_and_distorted_elements) {
  square_record s;
  const double h = std::sqrt(3.0) / 2;
  for (double scale : {1.0, 3.0}) {
    SCOPED_TRACE(scale);
    const base_matrix G = jacobian(s.rec, scale, scale / 2, scale * h);
    EXPECT_NEAR(jacobian_quality(G), 1.0, 1e-12);
    EXPECT_NEAR(condition_cost(G), 4.0, 1e-12);
  }
  // Collinear points: an exactly zero singular value.
  EXPECT_LT(jacobian_quality(jacobian(s.rec, 1, 2, 0)), 1e-14);
  EXPECT_LT(jacobian_quality(jacobian(s.rec, 1, 2, 1e-9)), 1e-8);
  // The right isosceles triangle: the ratio of the singular values of G, from the
  // eigenvalues of G^T G in closed form; the cost is tr(M) tr(M^-1).
  const base_matrix G = jacobian(s.rec, 1, 0, 1);
  base_matrix M(2, 2);
  bgeot::small_mult_At_B(G, G, M);
  const double t = M(0, 0) + M(1, 1), d = M(0, 0) * M(1, 1) - M(0, 1) * M(1, 0);
  const double l1 = (t + std::sqrt(t * t - 4 * d)) / 2, l2 = (t - std::sqrt(t * t - 4 * d)) / 2;
  EXPECT_NEAR(jacobian_quality(G), std::sqrt(l2 / l1), 1e-12);
  EXPECT_NEAR(condition_cost(G), t * t / d, 1e-12);
}

TEST(mesher_quality, flatness_bound_agrees_with_the_quality) {
  // quality_below settles well-shaped elements by a bound on the quality and leaves the
  // others to the quality itself: the same verdict as the quality for elements from
  // equilateral to exactly flat, of sizes far from 1 (the bound must not depend on them).
  mvf_constant one(1.0);
  mesher_ball disc(base_node(0.0, 0.0), 1.0);
  mesher_ball ball(base_node(0.0, 0.0, 0.0), 1.0);
  const double heights[] = {0.8, 1e-4, 1e-9, 1e-11, 1e-12, 1e-13, 3e-14, 1e-14, 3e-15, 1e-16, 0.0};
  for (unsigned N : {2u, 3u}) {
    mesher r(N == 2 ? static_cast<const mesher_signed_distance &>(disc) : ball, one, 0.5, 1);
    for (double scale : {1e-9, 1.0, 1e9}) {
      for (double h : heights) {
        // The base simplex in the plane x_N = 0 and its apex at height h (times the size).
        if (N == 2) {
          r.add_point(base_node(0.0, 0.0) * scale, false, dal::bit_vector());
          r.add_point(base_node(1.0, 0.0) * scale, false, dal::bit_vector());
          r.add_point(base_node(0.4, h) * scale, false, dal::bit_vector());
        } else {
          r.add_point(base_node(0.0, 0.0, 0.0) * scale, false, dal::bit_vector());
          r.add_point(base_node(1.0, 0.0, 0.0) * scale, false, dal::bit_vector());
          r.add_point(base_node(0.3, 0.9, 0.0) * scale, false, dal::bit_vector());
          r.add_point(base_node(0.4, 0.3, h) * scale, false, dal::bit_vector());
        }
      }
    }
    const size_type ne = r.nb_points() / (N + 1);
    r.simplex_table.resize(N + 1, ne);
    for (size_type e = 0; e < ne; ++e)
      for (size_type k = 0; k <= N; ++k) r.simplex_table(k, e) = std::uint32_t(e * (N + 1) + k);
    for (size_type e = 0; e < ne; ++e)
      for (double threshold : {1e-14, 1e-8}) {
        SCOPED_TRACE(testing::Message() << "N = " << N << ", element " << e << ", threshold " << threshold);
        EXPECT_EQ(r.quality_below(e, threshold), r.element_quality(e) < threshold);
      }
  }
}

TEST(mesher_quality, quality_is_the_ratio_of_singular_values) {
  // The oracle: singular values as the square roots of the eigenvalues of G^T G.
  auto oracle = [](const base_matrix &G) {
    base_matrix M(G.ncols(), G.ncols());
    bgeot::small_mult_At_B(G, G, M);
    std::vector<double> l(M.nrows());
    lavo::qr_eigenvalues(M, l);
    return std::sqrt(*std::min_element(l.begin(), l.end()) / *std::max_element(l.begin(), l.end()));
  };
  const struct {
    const char *name;
    unsigned n;
    std::vector<double> g; // column-major
  } cases[] = {
      {"diagonal", 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"full", 3, {2, 1, 0.5, -1, 3, 0.2, 0.3, 0.1, 1.5}},
      {"symmetric", 3, {2, 1, 0, 1, 2, 1, 0, 1, 2}},
      {"rotation times scale", 2, {0.6, 0.8, -0.8 * 3, 0.6 * 3}},
      {"four by four", 4, {1, 0.1, 0, 0, 0, 2, 0.3, 0, 0.2, 0, 1.5, 0, 0, 0, 0.4, 1}},
      {"nearly flat", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1e-5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    base_matrix G(c.n, c.n);
    G.as_vector() = c.g;
    EXPECT_NEAR(jacobian_quality(G), oracle(G), 1e-12);
  }
}

TEST(mesher_quality, cost_gradient_matches_central_differences) {
  square_record s;
  mesher &r = s.rec;
  // Two triangles around one free interior point (2), the others fixed on the boundary.
  r.add_point(base_node(0.0, 0.0), true, dal::bit_vector());
  r.add_point(base_node(1.0, 0.0), false, set_of({2}));
  r.add_point(base_node(0.4, 0.3), false, dal::bit_vector());
  r.add_point(base_node(0.2, 1.0), false, set_of({3}));
  r.simplex_table.resize(3, 2);
  const unsigned t[6] = {0, 1, 2, 0, 2, 3};
  for (unsigned k = 0; k < 6; ++k) r.simplex_table(k % 3, k / 3) = t[k];
  std::vector<double> X = {0, 0, 1, 0, 0.4, 0.3, 0.2, 1}, g;
  r.quality_gradient(X, g);
  const double h = 1e-6;
  for (unsigned i = 0; i < X.size(); ++i) {
    if (i / 2 != 2) {
      EXPECT_EQ(g[i], 0.0) << i; // fixed and constrained points do not move
      continue;
    }
    std::vector<double> a(X), b(X);
    a[i] += h;
    b[i] -= h;
    EXPECT_NEAR(g[i], (r.quality_cost(a) - r.quality_cost(b)) / (2 * h), 1e-5) << i;
  }
  // An exactly flat element costs the penalty and is skipped by the gradient too.
  std::vector<double> flat = {0, 0, 1, 0, 0.5, 0, 0.2, 1};
  EXPECT_GT(r.quality_cost(flat), 1e29);
  EXPECT_NO_THROW(r.quality_gradient(flat, g));
  for (double v : g) EXPECT_TRUE(std::isfinite(v));
}

TEST(mesher_quality, gradient_reuses_the_cost_only_at_its_point_and_table) {
  // quality_gradient takes the elements' values from the last quality_cost when it is
  // asked at the same coordinates with the same table; otherwise it computes them. Its
  // result must be, to the last bit, that of a record that never evaluated the cost.
  auto record = [](square_record &s) {
    mesher &r = s.rec;
    for (const base_node &p : {base_node(0.0, 0.0), base_node(1.0, 0.1), base_node(0.4, 0.3), base_node(0.2, 1.0),
                               base_node(0.9, 0.8)})
      r.add_point(p, false, dal::bit_vector());
    r.simplex_table.resize(3, 3);
    const unsigned t[9] = {0, 1, 2, 0, 2, 3, 2, 1, 4};
    for (unsigned k = 0; k < 9; ++k) r.simplex_table(k % 3, k / 3) = t[k];
  };
  const std::vector<double> X = {0, 0, 1, 0.1, 0.4, 0.3, 0.2, 1, 0.9, 0.8};
  std::vector<double> moved(X);
  moved[4] = 0.45; // point 2
  enum change { none, point, table };
  for (const change c : {none, point, table}) {
    SCOPED_TRACE(int(c));
    square_record a, b;
    record(a);
    record(b);
    a.rec.quality_cost(X);
    if (c == table)
      for (mesher *r : {&a.rec, &b.rec}) std::swap(r->simplex_table(0, 1), r->simplex_table(1, 1));
    const std::vector<double> &at = c == point ? moved : X;
    std::vector<double> ga, gb;
    a.rec.quality_gradient(at, ga);
    b.rec.quality_gradient(at, gb);
    ASSERT_EQ(ga.size(), gb.size());
    for (size_type i = 0; i < ga.size(); ++i) EXPECT_EQ(ga[i], gb[i]) << "component " << i;
  }
}

TEST(mesher_quality, optimisation_orients_elements_and_moves_free_points_only) {
  square_record s;
  mesher &r = s.rec;
  r.add_point(base_node(0.0, 0.0), false, set_of({0, 2}));
  r.add_point(base_node(1.0, 0.0), false, set_of({1, 2}));
  r.add_point(base_node(1.0, 1.0), false, set_of({1, 3}));
  r.add_point(base_node(0.0, 1.0), false, set_of({0, 3}));
  r.add_point(base_node(0.8, 0.7), false, dal::bit_vector());
  r.simplex_table.resize(3, 4);
  // The first triangle is given clockwise.
  const unsigned t[12] = {1, 0, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
  for (unsigned k = 0; k < 12; ++k) r.simplex_table(k % 3, k / 3) = t[k];
  testing::internal::CaptureStdout();
  r.optimize_quality();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.simplex_table(0, 0), 0u);
  EXPECT_EQ(r.simplex_table(1, 0), 1u);
  EXPECT_NEAR(r.points[4][0], 0.5, 1e-2);
  EXPECT_NEAR(r.points[4][1], 0.5, 1e-2);
  EXPECT_EQ(r.points[0], base_node(0.0, 0.0));
  EXPECT_EQ(r.points[2], base_node(1.0, 1.0));
}

TEST(mesher_quality, flat_boundary_elements_are_deleted) {
  // A thin triangle below a tall one: its two boundary edges have outward normals that
  // differ by 180 degrees minus its apex angle.
  for (const double apart : {30.0, 25.0}) {
    SCOPED_TRACE(apart);
    mesher_rectangle box(base_node(-2.0, -2.0), base_node(2.0, 3.0));
    mvf_constant one(1.0);
    mesher r(box, one, 0.5, 1);
    const double depth = std::tan(apart / 2 * M_PI / 180);
    r.add_point(base_node(0.0, -depth), false, dal::bit_vector());
    r.add_point(base_node(-1.0, 0.0), false, dal::bit_vector());
    r.add_point(base_node(1.0, 0.0), false, dal::bit_vector());
    r.add_point(base_node(0.0, 2.0), false, dal::bit_vector());
    r.simplex_table.resize(3, 2);
    const unsigned t[6] = {0, 1, 2, 1, 2, 3};
    for (unsigned k = 0; k < 6; ++k) r.simplex_table(k % 3, k / 3) = t[k];
    testing::internal::CaptureStdout();
    r.delete_flat_elements();
    testing::internal::GetCapturedStdout();
    // 1 - cos 30 = 0.134 stays above the threshold 0.11, 1 - cos 25 = 0.094 does not.
    if (apart == 30.0) {
      EXPECT_EQ(r.nb_elements(), 2u);
    } else {
      ASSERT_EQ(r.nb_elements(), 1u);
      EXPECT_EQ(r.simplex_table(2, 0), 3u);
    }
  }
}

TEST(mesher_record, close_points_of_one_status_merge) {
  square_record s;
  mesher &r = s.rec;
  const double d = 0.01 * r.h0; // well within 0.05 h0
  r.add_point(base_node(0.5 + d, 0.5), false, dal::bit_vector());
  r.add_point(base_node(0.5, 0.5), false, dal::bit_vector());
  r.add_point(base_node(0.5, 0.0), false, set_of({2}));
  r.add_point(base_node(0.5 + d, 0.0), false, dal::bit_vector()); // close, other status
  testing::internal::CaptureStdout();
  r.remove_close_points();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.nb_points(), 3u);
  // Of the two free points at height 0.5 the lexicographically smaller one went.
  size_type free_mid = 0;
  for (size_type i = 0; i < 3; ++i)
    if (r.points[i][1] == 0.5) {
      ++free_mid;
      EXPECT_EQ(r.points[i][0], 0.5 + d);
    }
  EXPECT_EQ(free_mid, 1u);
  EXPECT_NE(out.find("is too near from point #"), std::string::npos);
  EXPECT_EQ(r.points_at_retriangulation.size(), 3u);
}

TEST(mesher_record, element_selection) {
  // An L-shaped domain: the unit square minus its upper right quarter. Constraints 0..3
  // are the square's sides, 4 (x = 0.5) and 6 (y = 0.5) the re-entrant ones.
  auto square = std::make_shared<mesher_rectangle>(base_node(0.0, 0.0), base_node(1.0, 1.0));
  auto quarter = std::make_shared<mesher_rectangle>(base_node(0.5, 0.5), base_node(2.0, 2.0));
  mesher_setminus L(square, quarter);
  mvf_constant one(1.0);
  mesher r(L, one, 0.25, 1);
  r.add_point(base_node(0.5, 0.6), false, set_of({4}));
  r.add_point(base_node(0.6, 0.5), false, set_of({6}));
  r.add_point(base_node(0.1, 0.1), false, dal::bit_vector());
  // Across the notch (edge midpoint outside, barycentre inside); a flat one; one using a
  // removed hull point (3).
  r.simplex_table.resize(3, 3);
  const unsigned t[9] = {0, 1, 2, 0, 0, 2, 0, 2, 3};
  for (unsigned k = 0; k < 9; ++k) r.simplex_table(k % 3, k / 3) = t[k];
  r.filter_elements(false);
  ASSERT_EQ(r.nb_elements(), 1u);
  EXPECT_EQ(r.simplex_table(2, 0), 2u);
  r.filter_elements(true);
  EXPECT_EQ(r.nb_elements(), 0u);
}

TEST(mesher_record, edges_are_stored_once) {
  square_record s;
  mesher &r = s.rec;
  for (const base_node &p : {base_node(0.0, 0.0), base_node(1.0, 0.0), base_node(1.0, 1.0), base_node(0.0, 1.0)})
    r.add_point(p, false, dal::bit_vector());
  r.simplex_table.resize(3, 2);
  const unsigned t[6] = {0, 1, 2, 0, 2, 3};
  for (unsigned k = 0; k < 6; ++k) r.simplex_table(k % 3, k / 3) = t[k];
  r.build_edges();
  EXPECT_EQ(r.nb_edges(), 5u);
}

TEST(mesher_record, lattice_of_initial_points) {
  // The box [0, 2] x [0, 1] at h0 = 0.5: rows sqrt(3)/2 h0 apart at most, so three rows
  // (0, 0.5, 1); the middle one shifted by h0 / 2 loses its last point outside the box.
  mesher_rectangle box(base_node(0.0, 0.0), base_node(2.0, 1.0));
  mvf_constant one(1.0);
  mesher r(box, one, 0.5, 1);
  testing::internal::CaptureStdout();
  r.distribute_initial_points({});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.nb_points(), 14u);
  EXPECT_EQ(r.points[0], base_node(0.0, 0.0));
  EXPECT_EQ(r.points[5], base_node(0.25, 0.5));
  EXPECT_EQ(r.points[13], base_node(2.0, 1.0));
  EXPECT_EQ(out, "effective bounding box : [0, 0] : [2, 1]\n");
}

TEST(mesher_record, corner_attraction) {
  // Two points on the sides x = 0 (constraint 0) and y = 0 (constraint 2) of the unit
  // square, joined by an edge, with no point at the corner: the nearer one is pulled there,
  // unless another point already stands within 5/9 h0 of the corner.
  for (const bool crowded : {false, true}) {
    SCOPED_TRACE(crowded);
    square_record s;
    mesher &r = s.rec; // h0 = 0.5
    r.add_point(base_node(0.0, 0.3), false, set_of({0}));
    r.add_point(base_node(0.2, 0.0), false, set_of({2}));
    r.add_point(base_node(0.5, 0.5), false, dal::bit_vector());
    if (crowded) r.add_point(base_node(0.1, 0.1), false, dal::bit_vector());
    r.simplex_table.resize(3, 1);
    for (unsigned k = 0; k < 3; ++k) r.simplex_table(k, 0) = k;
    r.build_edges();
    r.find_corner_attractions();
    if (crowded) {
      EXPECT_TRUE(r.attraction_points.empty());
    } else {
      ASSERT_EQ(r.attraction_points.size(), 1u);
      EXPECT_EQ(r.attraction_points[0], 1u);
      EXPECT_NEAR(r.attraction_targets[0][0], 0.0, 1e-12);
      EXPECT_NEAR(r.attraction_targets[0][1], 0.0, 1e-12);
    }
  }
}
