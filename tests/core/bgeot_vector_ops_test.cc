/*
 * Checks products, norms, distances and scaled addition on small vectors with values exact in
 * floating point, including operands of unequal length, a vector added to itself, and the bounds
 * of a seeded random fill.
 */
#include "core/bgeot_vector_ops.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

using namespace bgeot;

TEST(BgeotVectorOps, ProductsNormsAndDistances) {
  base_small_vector a(3.0, 4.0), b(1.0, 2.0, 2.0);
  EXPECT_EQ(vect_norm2(a), 5.0);
  EXPECT_EQ(vect_dist2_sqr(a, b), 4.0 + 4.0 + 4.0); // a padded with a zero
  EXPECT_EQ(vect_dist2_sqr(b, a), 12.0);
  // Unlike the distance, the product refuses unequal lengths.
  EXPECT_THROW(dot_product(a, b), lavo::lavo_error);
  EXPECT_EQ(dot_product(a, base_small_vector(1.0, 1.0)), 7.0);
  base_small_vector c = a;
  add_scaled(c, 2.0, c); // aliasing: c = 3 a
  EXPECT_EQ(c, base_small_vector(9.0, 12.0));
  EXPECT_EQ(a, base_small_vector(3.0, 4.0));
  std::mt19937 g(1);
  base_small_vector r(16);
  fill_random(r, g);
  for (size_type i = 0; i < 16; ++i) {
    EXPECT_GE(r[i], -1.0);
    EXPECT_LE(r[i], 1.0);
  }
}
