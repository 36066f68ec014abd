// Delaunay triangulations checked by their shape, by the measure they cover and by the
// empty-circumsphere property.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/core_error.h"
#include "geometry/bgeot_small_dense.h"
#include "mesher/velmor_delaunay.h"

using namespace velmor;
using bgeot::base_node;

namespace {

// The absolute measure of simplex s (|det| / N!).
double measure(const std::vector<base_node> &pts, const simplex_table_type &t, lavo::size_type s) {
  const unsigned N = t.nrows() - 1;
  bgeot::base_matrix S(N, N);
  for (unsigned j = 0; j < N; ++j)
    for (unsigned i = 0; i < N; ++i) S(i, j) = pts[t(j + 1, s)][i] - pts[t(0, s)][i];
  double f = 1;
  for (unsigned k = 2; k <= N; ++k) f *= k;
  return std::abs(bgeot::small_determinant(S)) / f;
}

double total_measure(const std::vector<base_node> &pts, const simplex_table_type &t) {
  double v = 0;
  for (lavo::size_type s = 0; s < t.ncols(); ++s) v += measure(pts, t, s);
  return v;
}

// Points of the unit cube of dimension N: its corners, then n random inner points.
std::vector<base_node> cube_points(unsigned N, unsigned n, unsigned seed) {
  std::vector<base_node> pts;
  for (unsigned c = 0; c < (1u << N); ++c) {
    base_node p(N);
    for (unsigned k = 0; k < N; ++k) p[k] = (c >> k) & 1u;
    pts.push_back(p);
  }
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  for (unsigned i = 0; i < n; ++i) {
    base_node p(N);
    for (unsigned k = 0; k < N; ++k) p[k] = u(g);
    pts.push_back(p);
  }
  return pts;
}

} // namespace

TEST(delaunay, too_few_points_and_exactly_one_simplex) {
  simplex_table_type t;
  delaunay({base_node(0.0, 0.0), base_node(1.0, 0.0)}, t);
  EXPECT_EQ(t.nrows(), 3u);
  EXPECT_EQ(t.ncols(), 0u);
  // Three collinear points still make the one column 0, 1, 2.
  delaunay({base_node(0.0, 0.0), base_node(1.0, 0.0), base_node(2.0, 0.0)}, t);
  ASSERT_EQ(t.ncols(), 1u);
  for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(t(k, 0), k);
}

TEST(delaunay, square_gives_two_triangles) {
  const std::vector<base_node> pts = {base_node(0.0, 0.0), base_node(1.0, 0.0), base_node(1.0, 1.0),
                                      base_node(0.0, 1.0)};
  simplex_table_type t;
  delaunay(pts, t);
  ASSERT_EQ(t.nrows(), 3u);
  ASSERT_EQ(t.ncols(), 2u);
  EXPECT_NEAR(total_measure(pts, t), 1.0, 1e-12);
}

TEST(delaunay, covers_the_hull_with_empty_circumspheres) {
  for (unsigned N : {2u, 3u}) {
    SCOPED_TRACE(N);
    const std::vector<base_node> pts = cube_points(N, 40, 7 + N);
    simplex_table_type t;
    delaunay(pts, t);
    ASSERT_EQ(t.nrows(), N + 1);
    EXPECT_NEAR(total_measure(pts, t), 1.0, 1e-9);
    for (lavo::size_type s = 0; s < t.ncols(); ++s) {
      for (unsigned k = 0; k <= N; ++k) ASSERT_LT(t(k, s), pts.size());
      // Circumcentre c: 2 (x_j - x_0) . c = |x_j|^2 - |x_0|^2.
      bgeot::base_matrix A(N, N);
      std::vector<double> b(N), c(N);
      const base_node &x0 = pts[t(0, s)];
      for (unsigned j = 0; j < N; ++j) {
        const base_node &xj = pts[t(j + 1, s)];
        double r = 0;
        for (unsigned i = 0; i < N; ++i) {
          A(j, i) = 2 * (xj[i] - x0[i]);
          r += xj[i] * xj[i] - x0[i] * x0[i];
        }
        b[j] = r;
      }
      if (measure(pts, t, s) < 1e-10) continue; // joggled flat simplices on the hull
      bgeot::base_matrix Ai(A);
      bgeot::small_inverse(Ai);
      bgeot::small_mult_vec(Ai, b.data(), c.data());
      double R2 = 0;
      for (unsigned i = 0; i < N; ++i) R2 += (x0[i] - c[i]) * (x0[i] - c[i]);
      for (const base_node &p : pts) {
        double d2 = 0;
        for (unsigned i = 0; i < N; ++i) d2 += (p[i] - c[i]) * (p[i] - c[i]);
        EXPECT_GE(d2, R2 * (1 - 1e-6)) << "simplex " << s;
      }
    }
  }
}

TEST(delaunay, points_of_another_size_are_refused) {
  simplex_table_type t;
  EXPECT_THROW(delaunay({base_node(0.0, 0.0), base_node(1.0, 0.0), base_node(0.0, 1.0), base_node(1.0, 1.0, 1.0)}, t),
               lavo::lavo_error);
}

TEST(delaunay, a_failed_triangulation_leaves_no_stale_simplex) {
  simplex_table_type t(3, 5); // stale content of an older point list
  const std::vector<base_node> same(6, base_node(0.5, 0.5));
  // Coincident points defeat the joggle: the table keeps its row count and no column.
  delaunay(same, t);
  EXPECT_EQ(t.nrows(), 3u);
  EXPECT_EQ(t.ncols(), 0u);
}
