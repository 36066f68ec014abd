// Whole generations: every point inside the domain, boundary points on the boundary,
// measures close to the exact ones, fixed points kept, curved boundary nodes for K = 2,
// and the refused domains and sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mesh/velmor_mesh.h"
#include "mesher/velmor_mesher.h"
#include "mesher/velmor_mesher_record.h"
#include "bgeot_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

typedef std::shared_ptr<mesher_signed_distance> pdist;

// The generator's traces are long: they are checked elsewhere, kept out of the logs here.
std::string generate(mesh &m, const mesher_signed_distance &D, double h0, unsigned K = 1,
                     const std::vector<base_node> &fixed = {}) {
  testing::internal::CaptureStdout();
  try {
    build_mesh(m, D, h0, fixed, K, mvf_constant(1.0));
  } catch (...) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

double measure(const mesh &m) {
  double v = 0;
  for (size_type cv : m.convex_index()) v += m.convex_area_estimate(cv);
  return v;
}

// Every point inside; every point of an outer face on the boundary.
void check_points(const mesh &m, const mesher_signed_distance &D) {
  for (size_type i : m.points_index()) EXPECT_LT(D(m.points()[i]), 1e-6) << "point " << i << " " << m.points()[i];
  mesh_region faces;
  outer_faces_of_mesh(m, mesh_region(m.convex_index()), faces);
  size_type n = 0;
  for (mesh_region_visitor v(faces, m); !v.finished(); ++v) {
    if (!v.is_face()) continue;
    for (size_type i : m.ind_points_of_face_of_convex(v.cv(), bgeot::short_type(v.f()))) {
      EXPECT_NEAR(D(m.points()[i]), 0.0, 1e-6) << "boundary point " << i << " " << m.points()[i];
      ++n;
    }
  }
  EXPECT_GT(n, 0u);
}

struct domain_case {
  const char *name;
  std::function<pdist()> make;
  double h0;
  unsigned K;
  double exact;
};

} // namespace

TEST(mesher_build, domains_are_filled_to_their_boundary) {
  auto ball2 = [](double R) { return std::make_shared<mesher_ball>(base_node(0.0, 0.0), R); };
  const domain_case cases[] = {
      {"disc", [&] { return ball2(1.0); }, 0.1, 1, M_PI},
      {"annulus", [&] { return std::make_shared<mesher_setminus>(ball2(1.0), ball2(0.5)); }, 0.1, 1, M_PI * 0.75},
      {"ball", [] { return std::make_shared<mesher_ball>(base_node(0.0, 0.0, 0.0), 1.0); }, 0.3, 2, 4 * M_PI / 3},
      {"cylinder",
       [] { return std::make_shared<mesher_cylinder>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 1.5, 0.5); },
       0.25, 2, M_PI * 0.25 * 1.5},
      {"cone",
       [] { return std::make_shared<mesher_cone>(base_node(0.0, 0.0, 0.0), base_small_vector(0.0, 0.0, 1.0), 1.0, std::atan(0.5)); },
       0.2, 2, M_PI * 0.25 / 3},
      {"torus", [] { return std::make_shared<mesher_torus>(2.0, 0.5); }, 0.4, 2, 2 * M_PI * M_PI * 2.0 * 0.25},
  };
  // The solids are meshed coarsely with curved elements: fast, and still within a percent.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pdist D = c.make();
    mesh m;
    generate(m, *D, c.h0, c.K);
    ASSERT_GT(m.nb_convex(), 0u);
    check_points(m, *D);
    EXPECT_NEAR(measure(m), c.exact, 0.01 * c.exact);
  }
}

TEST(mesher_build, square_with_fixed_corners) {
  // Four half spaces inside a ball: the corners are given as fixed points, one of them
  // twice and one outside the domain.
  auto hs = [](double x, double y, double nx, double ny) {
    return std::make_shared<mesher_half_space>(base_node(x, y), base_small_vector(nx, ny));
  };
  mesher_intersection square({std::make_shared<mesher_ball>(base_node(0.0, 0.0), 2.0), hs(-1, 0, 1, 0), hs(1, 0, -1, 0),
                              hs(0, -1, 0, 1), hs(0, 1, 0, -1)});
  const std::vector<base_node> fixed = {base_node(-1.0, -1.0), base_node(1.0, -1.0), base_node(1.0, 1.0),
                                        base_node(-1.0, 1.0), base_node(1.0, 1.0), base_node(3.0, 0.0)};
  mesh m;
  const std::string out = generate(m, square, 0.25, 1, fixed);
  check_points(m, square);
  EXPECT_NEAR(measure(m), 4.0, 1e-9);
  for (size_type k = 0; k < 4; ++k) {
    bool found = false;
    for (size_type i : m.points_index()) found = found || m.points()[i] == fixed[k];
    EXPECT_TRUE(found) << fixed[k];
  }
  EXPECT_NE(out.find("Removed duplicate fixed point: [1, 1]\n"), std::string::npos);
  EXPECT_NE(out.find("Removed duplicate fixed point: [3, 0]\n"), std::string::npos);
  EXPECT_EQ(out.find("effective bounding box : "), out.rfind("effective bounding box : "));
  EXPECT_NE(out.find("iter : 1\n"), std::string::npos);
}

TEST(mesher_build, degree_two_nodes_follow_the_circle) {
  mesher_ball disc(base_node(0.0, 0.0), 1.0);
  mesh m;
  generate(m, disc, 0.2, 2);
  ASSERT_GT(m.nb_convex(), 0u);
  EXPECT_EQ(m.nb_points_of_convex(m.convex_index().first_true()), 6u);
  check_points(m, disc);
  // Curved edges make the area exact to the size cubed rather than squared.
  EXPECT_NEAR(measure(m), M_PI, 2e-3);
  // Every mid-edge node is on the circle (a boundary edge) or at the middle of its
  // straight edge. Node order of the degree-2 triangle: vertices 0, 2, 5.
  const size_type mids[3][3] = {{1, 0, 2}, {3, 0, 5}, {4, 2, 5}};
  size_type curved = 0;
  for (size_type cv : m.convex_index()) {
    const auto &pts = m.ind_points_of_convex(cv);
    for (const auto &e : mids) {
      const base_node &x = m.points()[pts[e[0]]];
      if (std::abs(disc(x)) < 1e-9) {
        EXPECT_EQ(m.points().search_node(x), pts[e[0]]); // the table's search follows the move
        ++curved;
        continue;
      }
      const base_node mid = (m.points()[pts[e[1]]] + m.points()[pts[e[2]]]) * 0.5;
      EXPECT_NEAR(x[0], mid[0], 1e-12);
      EXPECT_NEAR(x[1], mid[1], 1e-12);
    }
  }
  EXPECT_GT(curved, 0u);
}

TEST(mesher_build, a_generation_repeats) {
  mesher_setminus annulus(std::make_shared<mesher_ball>(base_node(0.0, 0.0), 1.0),
                          std::make_shared<mesher_ball>(base_node(0.3, 0.0), 0.4));
  mesh a, b, other;
  generate(a, annulus, 0.2);
  // Another generation in between leaves the heap, and the statuses' addresses, elsewhere.
  generate(other, mesher_ball(base_node(0.0, 0.0), 1.0), 0.3);
  generate(b, annulus, 0.2);
  ASSERT_EQ(a.nb_points(), b.nb_points());
  ASSERT_EQ(a.nb_convex(), b.nb_convex());
  for (size_type i : a.points_index()) EXPECT_EQ(a.points()[i], b.points()[i]);
}

TEST(mesher_build, refused_domains_and_sizes) {
  auto disc = std::make_shared<mesher_ball>(base_node(0.0, 0.0), 1.0);
  mesher_half_space plane(base_node(0.0, 0.0), base_small_vector(0.0, 1.0));
  mesher_intersection disjoint(disc, std::make_shared<mesher_ball>(base_node(5.0, 0.0), 1.0));
  mesher_setminus nothing(disc, std::make_shared<mesher_ball>(base_node(0.0, 0.0), 2.0));
  mesher_ball huge(base_node(0.0, 0.0), 1e300);
  const struct {
    const char *name;
    const mesher_signed_distance &D;
    double h0;
    const char *message;
  } cases[] = {
      {"h0 zero", *disc, 0.0, "h0 = 0 too small, aborting."},
      {"h0 negative", *disc, -1.0, "h0 = -1 too small, aborting."},
      {"flat box", disjoint, 0.1, "h0 = 0 too small, aborting."},
      {"lattice beyond memory", huge, 0.1, "h0 = 0.1 too small, aborting."},
      {"unbounded", plane, 0.1, "cannot mesh an unbounded domain"},
      {"empty domain", nothing, 0.1, "no more edges!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    mesh m;
    EXPECT_EQ(message_of([&] { generate(m, c.D, c.h0); }), c.message);
  }
}
