/*
 * Meshes the unit disc and compares the summed areas of its convexes with pi.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesher.h"
#include "velmor/velmor_mesher_record.h"

using namespace velmor;

TEST(smoke, disc) {
  mesh m;
  auto d = std::make_shared<mesher_ball>(base_node(0.0, 0.0), 1.0);
  build_mesh(m, *d, 0.2, {}, 1, mvf_constant(1.0));
  double area = 0;
  for (size_type cv : m.convex_index()) area += m.convex_area_estimate(cv);
  std::cerr << "points " << m.nb_points() << " convexes " << m.nb_convex() << " area " << area << "\n";
  // Chords of length 0.2 cut about 0.02 off the disc, within the tolerance.
  EXPECT_NEAR(area, M_PI, 0.05);
}
