/*
 * Checks geometric transformations, from their textual descriptors to the contexts that evaluate
 * them on real elements. Descriptors resolve to shared handles, so many tests compare handles
 * rather than contents. Shape functions, gradients and Hessians are tested at the nodes and by
 * finite differences; precomputations and interpolation contexts build on them, and their K, B and
 * J are verified by identities such as B^T K = I. Precomputations live in a program-wide store,
 * from which deleting an owner or ending a pool removes what was made for it. The last test
 * compares two ways of inverting small matrices.
 */
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_geotrans_precomp.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <clocale>
#include <cmath>
#include <iostream>
#include <random>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

// Node matrix of the reference nodes of pgt moved by a smooth map into dimension N.
base_matrix curved_nodes(const pgeometric_trans &pgt, size_type N, double bend = 0.1) {
  // Row i gets an offset, 1.1 times its own coordinate, cross terms from the other coordinates and
  // the bend. For x = (1, 0) in dimension 3 with bend 0.1 the column is (1.1 + 0.1, 0.3 + 0.4, 0.6
  // + 0.6) = (1.2, 0.7, 1.2). A row beyond the reference dimension has no coordinate of its own,
  // so it holds the offset and cross terms alone, which tilts the element in space.
  base_matrix G(N, pgt->nb_points());
  for (size_type j = 0; j < pgt->nb_points(); ++j) {
    const base_node &x = pgt->geometric_nodes()[j];
    for (size_type i = 0; i < N; ++i) {
      double v = 0.3 * i + 1.1 * (i < x.size() ? x[i] : 0.0);
      // The cross terms keep the Jacobian from being diagonal, so a swapped index or a missing
      // transpose shows in the results.
      for (size_type k = 0; k < x.size(); ++k) v += 0.2 * (i + 1) * x[k] * (k == i ? 0 : 1);
      if (i < x.size()) v += bend * x[i] * x[i];
      G(i, j) = v;
    }
  }
  return G;
}

} // namespace

TEST(BgeotNaming, SpellingsOfOneDescriptor) {
  pgeometric_trans a = geotrans_from_name("GT_PK(2,1)");
  // Blanks, a decimal spelling of a whole number and text after the closing parenthesis must all
  // give the very same handle, not just an equal transformation.
  EXPECT_EQ(geotrans_from_name("  GT_PK( 2 , 1 )  "), a);
  EXPECT_EQ(geotrans_from_name("GT_PK(2.0,1)"), a);
  EXPECT_EQ(geotrans_from_name("GT_PK(2,1) and then anything"), a);
  EXPECT_EQ(geotrans_from_name("GT_PK(2,1))"), a);
  EXPECT_EQ(geotrans_name(a), "GT_PK(2,1)");
}

TEST(BgeotNaming, ParseAndBuilderErrors) {
  struct row { const char *name; std::string message; };
  // Positions in the messages count from zero: in GT_PK(2;1) the semicolon is character 7. A blank
  // before the parenthesis ends the name, hence 0 parameters. Degree 150 passes the range check
  // that 151 fails, but GT_PK(2,150) has 151 * 152 / 2 = 11476 nodes, whose square is already
  // about 1.3e8, so the size limit refuses it instead.
  const row rows[] = {
      {"GT_PK (2,1)", "Bad number of parameters : 0 should be 2."},
      {"GT_PK(2,)", "Bad number of parameters : 1 should be 2."},
      {"GT_PK()", "Bad number of parameters : 0 should be 2."},
      {"GT_PK(2;1)", "Invalid character on position 7 of the string : GT_PK(2;1)"},
      {"GT_PK(2,,1)", "Syntax error on position 8 of the string : GT_PK(2,,1)"},
      {"GT_PK(2.5.1,1)", "Syntax error on position 11 of the string : GT_PK(2.5.1,1)"},
      {"GT_PK(.5,1)", "Invalid character on position 6 of the string : GT_PK(.5,1)"},
      {"(GT_PK(2,1))", "Syntax error on position 0 of the string : (GT_PK(2,1))"},
      {"GT_FOO(1)", "Unknown method: GT_FOO(1)"},
      {"GT_PK(100,1)", "Bad parameters"},
      {"GT_PK(2,151)", "Bad parameters"},
      {"GT_PK(2.5,1)", "Bad parameters"},
      {"GT_PK(-1,1)", "Bad parameters"},
      {"GT_PK(2,1,1)", "Bad number of parameters : 3 should be 2."},
      {"GT_PK(GT_PK(1,1),1)", "Bad type of parameters"},
      {"GT_QK(0,1)", "Bad parameters"},
      {"GT_LINEAR_QK(0)", "Bad parameters"},
      {"GT_LINEAR_QK(1,2)", "Bad number of parameters : 2 should be 1."},
      {"GT_PRODUCT(1,2)", "Bad type of parameters"},
      {"GT_LINEAR_PRODUCT(GT_PK(1,2),GT_PK(1,1))", "linear product of non-linear transformations"},
      // Refused at once, before any node is made: the 2^40 nodes of GT_QK(40,1) are
      // beyond any call's time and memory.
      {"GT_QK(40,1)", "Bad parameters: the transformation would hold 1.18205e+35 values, more than 1e+07"},
      {"GT_PK(2,150)", "Bad parameters: the transformation would hold 1.31722e+08 values, more than 1e+07"},
      {"GT_LINEAR_QK(40)", "Bad parameters: the transformation would hold 4.508e+13 values, more than 1e+07"},
      {"GT_PRISM(3,60)", "Bad parameters: the transformation would hold 3.4908e+10 values, more than 1e+07"},
      {"GT_PRODUCT(GT_PK(2,40),GT_PK(2,40))",
       "Bad parameters: the transformation would hold 1.43038e+12 values, more than 1e+07"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    // The text is compared for equality, so rewording a message or changing how its numbers are
    // printed breaks a row.
    EXPECT_EQ(message_of([&] { geotrans_from_name(r.name); }), r.message);
  }
}

TEST(BgeotNaming, LocaleIsRestoredAfterErrors) {
  // The name is copied into a string because a later setlocale call may overwrite the buffer that
  // the returned pointer designates.
  std::string before = std::setlocale(LC_NUMERIC, nullptr);
  std::locale cin_before = std::cin.getloc();
  // The two failures come at different stages, a character refused while reading and a degree
  // refused once the descriptor has been read, so the locale has to be restored on both paths.
  EXPECT_THROW(geotrans_from_name("GT_PK(2;1)"), lavo::lavo_error);
  EXPECT_THROW(geotrans_from_name("GT_PK(2,151)"), lavo::lavo_error);
  EXPECT_EQ(before, std::setlocale(LC_NUMERIC, nullptr));
  EXPECT_EQ(cin_before, std::cin.getloc());
}

TEST(BgeotNaming, RewrittenNamesBecomeAliases) {
  pgeometric_trans q = geotrans_from_name("GT_QK(2,1)");
  // Building the product by hand must return the object already registered under the shorter name,
  // and the lookups that follow show that this name stays the one reported.
  EXPECT_EQ(q, geotrans_from_name("GT_PRODUCT(GT_PK(1,1),GT_PK(1,1))"));
  EXPECT_EQ(geotrans_from_name("GT_QK(2,1)"), q);
  EXPECT_EQ(geotrans_name(q), "GT_QK(2,1)");
  // In dimension 1 the parallelepiped is the segment itself, so no product is built and the
  // simplex handle comes back.
  EXPECT_EQ(geotrans_from_name("GT_QK(1,2)"), geotrans_from_name("GT_PK(1,2)"));
  EXPECT_EQ(geotrans_from_name("GT_PRISM(1,1)"), geotrans_from_name("GT_PRODUCT(GT_PK(0,1),GT_PK(1,1))"));
}

TEST(BgeotGeometricTrans, Table) {
  struct row { const char *name; bool linear; size_type nodes, vertices, degree; };
  // Node counts follow from dimension and degree: GT_PK(3,3) has 6 * 5 * 4 / 6 = 20, GT_QK(3,2)
  // has 3^3 = 27. The degree expected of a product is the product of its factors' degrees, 2 * 2 *
  // 2 = 8 for GT_QK(3,2). GT_LINEAR_QK(2) has the four nodes of GT_QK(2,1) and yet counts as
  // linear.
  const row rows[] = {
      {"GT_PK(2,1)", true, 3, 3, 1},      {"GT_PK(2,2)", false, 6, 3, 2},   {"GT_QK(3,2)", false, 27, 8, 8},
      {"GT_PRISM(3,1)", false, 6, 6, 1}, {"GT_QK(2,1)", false, 4, 4, 1},   {"GT_PK(3,3)", false, 20, 4, 3},
      {"GT_LINEAR_QK(2)", true, 4, 4, 1}, {"GT_PK(0,1)", true, 1, 1, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    pgeometric_trans p = geotrans_from_name(r.name);
    EXPECT_EQ(p->is_linear(), r.linear);
    EXPECT_EQ(p->nb_points(), r.nodes);
    EXPECT_EQ(p->nb_vertices(), r.vertices);
    EXPECT_EQ(p->degree_index(), r.degree);
  }
  pgeometric_trans pr = geotrans_from_name("GT_PRODUCT(GT_PK(2,1),GT_PK(1,1))");
  // With factors of degree 1 every node of the product is a vertex, 3 * 2 = 6 here, listed in node
  // order.
  EXPECT_EQ(pr->vertices(), (std::vector<size_type>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(geotrans_from_name("GT_QK(2,1)")->vertices(), (std::vector<size_type>{0, 1, 2, 3}));
}

TEST(BgeotGeometricTrans, CachedLookups) {
  // The helper functions and the descriptors have to meet in the same stored object, otherwise the
  // handle comparisons used elsewhere in these tests would fail for equal transformations.
  EXPECT_EQ(simplex_geotrans(2, 1), geotrans_from_name("GT_PK(2,1)"));
  EXPECT_EQ(parallelepiped_geotrans(3, 1), geotrans_from_name("GT_QK(3,1)"));
  EXPECT_EQ(prism_geotrans(3, 2), geotrans_from_name("GT_PRISM(3,2)"));
  EXPECT_EQ(product_geotrans(simplex_geotrans(1, 1), simplex_geotrans(1, 1)), parallelepiped_geotrans(2, 1));
  EXPECT_EQ(parallelepiped_linear_geotrans(3),
            geotrans_from_name("GT_LINEAR_PRODUCT(GT_LINEAR_PRODUCT(GT_PK(1,1),GT_PK(1,1)),GT_PK(1,1))"));
  // A fractional dimension is cut to 2 here, whereas GT_PK(2.5,1) is refused in the table of
  // errors above.
  EXPECT_EQ(geotrans_from_name("GT_LINEAR_QK(2.5)"), parallelepiped_linear_geotrans(2));
}

TEST(BgeotGeometricTrans, ShapeFunctionsAreLagrangeBases) {
  const char *names[] = {"GT_PK(1,3)", "GT_PK(2,2)", "GT_PK(3,2)", "GT_QK(2,2)", "GT_PRISM(3,2)", "GT_QK(3,1)"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    pgeometric_trans p = geotrans_from_name(name);
    base_vector v;
    for (size_type j = 0; j < p->nb_points(); ++j) {
      p->shape_values(p->geometric_nodes()[j], v);
      // Function i is 1 at node i and 0 at the other nodes. This is what lets the columns of G be
      // read as the real positions of the nodes, as checked just below.
      for (size_type i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], i == j ? 1.0 : 0.0, 1e-12);
    }
    // transform of node j gives column j of G.
    base_matrix G = curved_nodes(p, p->dim() + 1);
    for (size_type j = 0; j < p->nb_points(); ++j) {
      base_node x = p->transform(p->geometric_nodes()[j], G);
      for (size_type i = 0; i < G.nrows(); ++i) EXPECT_NEAR(x[i], G(i, j), 1e-12);
    }
  }
}

TEST(BgeotGeometricTrans, GradientsAndHessiansAgreeWithFiniteDifferences) {
  const char *names[] = {"GT_PK(2,2)", "GT_QK(2,1)", "GT_PK(3,3)", "GT_PRISM(3,2)"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    pgeometric_trans p = geotrans_from_name(name);
    const size_type P = p->dim(), n = p->nb_points();
    base_node x(P);
    // For P = 3 the point is (0.21, 0.26, 0.31), with sum 0.78, so it lies inside the simplex as
    // well as the cube, away from symmetric positions where a wrong term could cancel.
    for (size_type k = 0; k < P; ++k) x[k] = 0.21 + 0.05 * k;
    base_matrix g, h, gp, gm;
    p->shape_gradients(x, g);
    p->shape_hessians(x, h);
    // A central difference with this step has a truncation error near 1e-12 and a rounding error
    // near 1e-10, both well below the tolerances used.
    const double e = 1e-6;
    for (size_type a = 0; a < P; ++a) {
      base_node xp = x, xm = x;
      xp[a] += e;
      xm[a] -= e;
      base_vector vp, vm;
      p->shape_values(xp, vp);
      p->shape_values(xm, vm);
      p->shape_gradients(xp, gp);
      p->shape_gradients(xm, gm);
      for (size_type i = 0; i < n; ++i) {
        EXPECT_NEAR(g(i, a), (vp[i] - vm[i]) / (2 * e), 1e-7);
        // A Hessian row holds the P x P second derivatives one column after the other: with P = 2,
        // the derivative in directions b = 0 and a = 1 is in column 0 + 2 * 1 = 2.
        for (size_type b = 0; b < P; ++b) EXPECT_NEAR(h(i, b + P * a), (gp(i, b) - gm(i, b)) / (2 * e), 1e-6);
      }
    }
  }
}

TEST(BgeotGeometricTrans, LinearProducts) {
  pgeometric_trans l = geotrans_from_name("GT_LINEAR_QK(2)");
  // A parallelogram is fixed by three corners; the fourth node does not matter.
  base_matrix G(2, 4);
  const double c[4][2] = {{1, 1}, {3, 1.5}, {1.5, 2}, {9, 9}};
  for (size_type j = 0; j < 4; ++j)
    for (size_type i = 0; i < 2; ++i) G(i, j) = c[j][i];
  // The affine map gives corner 1 + corner 2 - corner 0 = (3 + 1.5 - 1, 1.5 + 2 - 1) = (3.5, 2.5).
  // A bilinear map would return the fourth node, (9, 9).
  base_node x = l->transform(pt({1, 1}), G);
  EXPECT_NEAR(x[0], 3.5, 1e-14);
  EXPECT_NEAR(x[1], 2.5, 1e-14);
  base_matrix h;
  l->shape_hessians(pt({0.3, 0.3}), h);
  for (double v : h.as_vector()) EXPECT_EQ(v, 0.0);
  pgeometric_trans p2 = geotrans_from_name("GT_PK(1,2)");
  p2->shape_hessians(pt({0.1}), h);
  base_matrix h2;
  p2->shape_hessians(pt({0.8}), h2);
  // Second derivatives of a quadratic are constant, so the values at 0.1 and 0.8 must be identical
  // without any tolerance.
  EXPECT_EQ(h.as_vector(), h2.as_vector());
  // Three columns would be enough to fix the affine map, but G must still have one column per
  // node, four here.
  EXPECT_EQ(message_of([&] { l->transform(pt({0.5, 0.5}), base_matrix(2, 3)); }),
            "Wrong number of points in tranformation");
}

TEST(BgeotGeotransPrecomp, SharingAndDeletion) {
  pgeometric_trans p = geotrans_from_name("GT_PK(2,2)");
  pstored_point_tab t1 = stored_point_tab_of({pt({0.1, 0.2}), pt({0.3, 0.3})});
  pstored_point_tab t2 = stored_point_tab_of({pt({0.1, 0.2}), pt({0.3, 0.3})});
  // Tables asked for with equal points are one shared object, which is what makes the next two
  // precomputation requests meet.
  EXPECT_EQ(t1, t2);
  pgeotrans_precomp a = geotrans_precomp(p, t1);
  EXPECT_EQ(geotrans_precomp(p, t2), a);
  pstored_point_tab own(new stored_point_tab(*t1)); // equal points, not shared
  // The precomputation is looked up by the handle of the table, not by its points, so a private
  // copy of the same table gets its own object.
  EXPECT_NE(geotrans_precomp(p, own), a);

  // Asking for values fills the values alone; gradients and Hessians wait until they are
  // requested.
  a->values_at(1);
  EXPECT_TRUE(a->values_ready());
  EXPECT_FALSE(a->gradients_ready());
  EXPECT_FALSE(a->hessians_ready());

  base_matrix G = curved_nodes(p, 3);
  // The stored values at point 1 must give the same real point as evaluating the shape functions
  // afresh at that point.
  base_node x1 = a->transform(1, G), x2 = p->transform((*t1)[1], G);
  for (size_type i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(x1[i], x2[i]);

  // A precomputation made for a dependent object goes with it.
  pstored_point_tab t3 = stored_point_tab_of({pt({0.7, 0.1})});
  // The owner can be any stored object. It is registered under a key of its own, so that deleting
  // it disturbs nothing else in this test.
  dal::pstatic_stored_object owner(new stored_point_tab());
  struct owner_key : dal::simple_key<int> { owner_key() : simple_key(42) {} };
  dal::add_stored_object(new owner_key, owner);
  pgeotrans_precomp b = geotrans_precomp(p, t3, owner);
  EXPECT_TRUE(dal::exists_stored_object(b));
  dal::del_stored_object(owner);
  EXPECT_FALSE(dal::exists_stored_object(b));
  // A request made after the deletion builds a new object instead of handing back the removed one.
  EXPECT_NE(geotrans_precomp(p, t3), b);
}

TEST(BgeotGeotransPrecomp, PoolDeletesWhatItRecorded) {
  pgeometric_trans p = geotrans_from_name("GT_PK(2,1)");
  pstored_point_tab t = stored_point_tab_of({pt({0.4, 0.4})});
  pgeotrans_precomp kept;
  {
    // The inner scope ends the pool while the handle is still held outside it, so the store can be
    // asked about the object after the pool's destructor has run.
    geotrans_precomp_pool pool;
    kept = pool(p, t);
    EXPECT_TRUE(dal::exists_stored_object(kept));
  }
  EXPECT_FALSE(dal::exists_stored_object(kept));
}

TEST(BgeotInterpolationContext, IdentityTriangle) {
  pgeometric_trans p = geotrans_from_name("GT_PK(2,1)");
  base_matrix G(2, 3);
  vectors_to_base_matrix(G, p->geometric_nodes());
  pstored_point_tab t = stored_point_tab_of({pt({0.2, 0.3}), pt({0.5, 0.1})});
  geotrans_interpolation_context c(geotrans_precomp(p, t), 0, G);
  // The real nodes are the reference nodes, so the map is the identity: K is the unit matrix and J
  // is 1, exactly.
  EXPECT_EQ(c.J(), 1.0);
  const base_matrix *K = &c.K();
  EXPECT_EQ(c.K()(0, 0), 1.0);
  EXPECT_EQ(c.K()(0, 1), 0.0);
  EXPECT_EQ(c.B()(1, 1), 1.0);
  // The address of the storage is kept, since comparing values alone could not tell a kept matrix
  // from one computed again.
  const double *kdata = K->data();
  c.set_ii(1);
  EXPECT_EQ(c.K().data(), kdata); // a linear transformation keeps K across points
  EXPECT_DOUBLE_EQ(c.xreal()[0], 0.5);
  EXPECT_DOUBLE_EQ(c.xref()[1], 0.1);
}

TEST(BgeotInterpolationContext, JacobianMeasuresAndInverses) {
  struct row { const char *name; size_type N; };
  // The rows where N exceeds the reference dimension are curves and surfaces in a larger space.
  // There K is not square and B is a left inverse, transposed, rather than an ordinary inverse.
  const row rows[] = {{"GT_PK(2,1)", 2}, {"GT_PK(2,1)", 3}, {"GT_PK(2,2)", 2}, {"GT_QK(3,1)", 3},
                      {"GT_PK(1,2)", 2}, {"GT_QK(2,2)", 3}, {"GT_PK(3,2)", 3}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.name << " in dimension " << r.N);
    pgeometric_trans p = geotrans_from_name(r.name);
    base_matrix G = curved_nodes(p, r.N);
    const size_type P = p->dim();
    base_node x(P);
    for (size_type k = 0; k < P; ++k) x[k] = 0.2 + 0.03 * k;
    geotrans_interpolation_context c(p, x, G);
    const base_matrix &K = c.K(), &B = c.B();
    // B^T K = I
    for (size_type i = 0; i < P; ++i)
      for (size_type j = 0; j < P; ++j) {
        // Column i of B against column j of K, summed over the N real coordinates; this form holds
        // for square and rectangular K alike.
        double s = 0;
        for (size_type l = 0; l < r.N; ++l) s += B(l, i) * K(l, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
    // J is the measure ratio: sqrt(det(K^T K)).
    base_matrix KtK(P, P);
    small_mult_At_B(K, K, KtK);
    // With a square K this reduces to |det K|, so one formula serves both kinds of rows.
    EXPECT_NEAR(c.J(), std::sqrt(std::fabs(small_determinant(KtK))), 1e-12);
    // K agrees with finite differences of transform.
    const double e = 1e-6;
    for (size_type a = 0; a < P; ++a) {
      base_node xp = x, xm = x;
      xp[a] += e;
      xm[a] -= e;
      base_node yp = p->transform(xp, G), ym = p->transform(xm, G);
      for (size_type i = 0; i < r.N; ++i) EXPECT_NEAR(K(i, a), (yp[i] - ym[i]) / (2 * e), 1e-7);
    }
    // B3 is the product of B with itself.
    const base_matrix &B3 = c.B3();
    EXPECT_EQ(B3.nrows(), r.N * r.N);
    // Rows pair two real indices and columns two reference indices, the first running fastest. For
    // N = 3 and P = 2, row 2 + 3 * 0 and column 1 + 2 * 0 hold B(2, 1) * B(0, 0).
    EXPECT_DOUBLE_EQ(B3(r.N - 1 + r.N * 0, P - 1), B(r.N - 1, P - 1) * B(0, 0));
  }
}

TEST(BgeotInterpolationContext, HessianCorrection) {
  pgeometric_trans lin = geotrans_from_name("GT_PK(2,1)");
  base_matrix G = curved_nodes(lin, 2);
  geotrans_interpolation_context c(lin, pt({0.2, 0.2}), G);
  // An affine map has no second derivatives, so the correction is exactly zero whatever the shape
  // of the triangle.
  for (double v : c.hessian_correction().as_vector()) EXPECT_EQ(v, 0.0);

  pgeometric_trans q = geotrans_from_name("GT_PK(1,2)");
  base_matrix Gq(1, 3);
  Gq(0, 0) = 0;
  // The map becomes x(s) = 1.8 s - 0.8 s^2, with second derivative -1.6 and slope 1.32 at s = 0.3.
  // With the middle node at 0.5 it would be x(s) = s and the correction would vanish.
  Gq(0, 1) = 0.7; // middle node away from the midpoint
  Gq(0, 2) = 1;
  geotrans_interpolation_context cq(q, pt({0.3}), Gq);
  EXPECT_NE(cq.hessian_correction()(0, 0), 0.0);
}

TEST(BgeotInterpolationContext, Errors) {
  pgeometric_trans p = geotrans_from_name("GT_PK(2,1)");
  // A context built without arguments has no point, transformation or nodes. Each accessor reports
  // what it could not obtain, and J reports B.
  geotrans_interpolation_context empty;
  EXPECT_EQ(message_of([&] { empty.xref(); }), "missing xref");
  EXPECT_EQ(message_of([&] { empty.N(); }), "cannot get N");
  EXPECT_EQ(message_of([&] { empty.K(); }), "unable to compute K\n");
  EXPECT_EQ(message_of([&] { empty.J(); }), "unable to compute B\n");
  base_matrix G(2, 4);
  // Four columns for a triangle of three nodes are accepted by the constructor; the mismatch comes
  // out when the normal is computed.
  geotrans_interpolation_context c(p, pt({0.1, 0.1}), G);
  EXPECT_EQ(message_of([&] { compute_normal(c, 0); }), "dimensions mismatch");

  base_matrix flat(2, 3); // all nodes at the origin
  geotrans_interpolation_context s(p, pt({0.1, 0.1}), flat);
  EXPECT_EQ(message_of([&] { s.B(); }), "non invertible matrix");

  pstored_point_tab t = stored_point_tab_of({pt({0.25, 0.5})});
  base_matrix G3(2, 3);
  vectors_to_base_matrix(G3, p->geometric_nodes());
  geotrans_interpolation_context ct(p, t, 0, G3);
  EXPECT_EQ(ct.xref()[1], 0.5);
  // Setting a point directly replaces the table entry (0.25, 0.5) chosen at construction, and the
  // real point has to follow. The nodes are the reference ones, so both have the same coordinates.
  ct.set_xref(pt({0.75, 0}));
  EXPECT_EQ(ct.xref()[0], 0.75);
  EXPECT_EQ(ct.xreal()[0], 0.75);
}

TEST(BgeotInterpolationContext, NormalsOnRealElements) {
  pgeometric_trans p = geotrans_from_name("GT_PK(2,1)");
  base_matrix G(2, 3);
  const double c[3][2] = {{0, 0}, {2, 0}, {0, 1}};
  for (size_type j = 0; j < 3; ++j)
    for (size_type i = 0; i < 2; ++i) G(i, j) = c[j][i];
  geotrans_interpolation_context ctx(p, pt({0.3, 0.3}), G);
  base_small_vector n0 = compute_normal(ctx, 0), n2 = compute_normal(ctx, 2);
  // Face 0 is the hypotenuse from (2, 0) to (0, 1): normal along (1, 2).
  EXPECT_NEAR(n0[0] * 2 - n0[1], 0, 1e-14);
  // The previous check fixes the line of the normal but not its sense; the sign makes it point out
  // of the triangle.
  EXPECT_GT(n0[0], 0);
  // Face 2 is the bottom edge from (0, 0) to (2, 0), opposite node 2, so its outward normal points
  // straight down.
  EXPECT_NEAR(n2[0], 0, 1e-14);
  EXPECT_LT(n2[1], 0);
}

TEST(BgeotGeometricTrans, BoundingBoxes) {
  std::vector<base_node> pts = {pt({0, 0}), pt({2, 1}), pt({1, 3})};
  base_node lo, hi;
  // A linear element lies within the hull of its nodes, so the box is the plain minimum and
  // maximum of their coordinates.
  convex_bounding_box(pts, simplex_geotrans(2, 1), lo, hi);
  EXPECT_EQ(lo, pt({0, 0}));
  EXPECT_EQ(hi, pt({2, 3}));
  std::vector<base_node> six(6, pt({0, 0}));
  six[2] = pt({2, 1});
  six[5] = pt({1, 3});
  convex_bounding_box(six, simplex_geotrans(2, 2), lo, hi);
  // A curved element can pass beyond its nodes, so the box grows on each side by a fifth of its
  // extent: x spans 0 to 2 and starts at -0.4, y spans 0 to 3 and ends at 3.6.
  EXPECT_DOUBLE_EQ(lo[0], -0.4);
  EXPECT_DOUBLE_EQ(hi[1], 3.6);
}

namespace {

// The cofactor inverse of a Jacobian against the factorisation on a table of matrices:
// the same inverse and determinant to rounding where the matrix is well conditioned, the
// factorisation's own answer (and error) where it is not, other sizes passed on.
TEST(BgeotSmallDense, CofactorInverseAgreesWithTheFactorisation) {
  struct inverse_case {
    const char *what;
    size_type n;
    std::vector<double> a;  // column-major
  };
  // This is the determinant of the nearly flat case, whose inverse has entries near 1e9.
  const double eps = 1e-9;
  const inverse_case cases[] = {
      {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"tetrahedron Jacobian", 3, {0.03125, 0, 0, 0.03125, 0.03125, 0, 0, 0.03125, 0.03125}},
      {"needs pivoting", 3, {0, 1, 0, 1, 0, 0, 0, 0, 2}},
      {"negative determinant", 3, {2, 1, 0, 1, 3, 1, 0, 1, -4}},
      {"skewed and scaled", 3, {1e5, 2e5, 0.5e5, 3e5, 1e5, 2e5, -1e5, 0.2e5, 1e5}},
      {"tiny", 3, {1e-7, 2e-8, 0, 0, 3e-7, 1e-8, 5e-9, 0, 2e-7}},
      {"nearly flat", 3, {1, 0, 0, 0, 1, 0, 1, 1, eps}},
      {"two by two", 2, {4, 1, 2, 3}},
      {"four by four", 4, {4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4}},
  };
  for (const inverse_case &c : cases) {
    SCOPED_TRACE(c.what);
    base_matrix A(c.n, c.n), B(c.n, c.n);
    std::copy(c.a.begin(), c.a.end(), A.data());
    std::copy(c.a.begin(), c.a.end(), B.data());
    // Both functions overwrite their argument with the inverse and return the determinant, hence
    // the two copies of the same matrix.
    const double d_lu = small_inverse(A), d_cof = small_inverse_cofactors(B);
    // The tolerance is relative and needs the absolute value: the case with determinant -22 would
    // otherwise get a negative bound that no difference can meet.
    EXPECT_NEAR(d_cof, d_lu, 1e-14 * std::fabs(d_lu));
    double scale = 0;
    for (size_type k = 0; k < c.n * c.n; ++k) scale = std::max(scale, std::fabs(A.data()[k]));
    // Entries are compared against the largest entry of the inverse, because small ones may come
    // from cancellation and carry the rounding error of the large ones.
    for (size_type k = 0; k < c.n * c.n; ++k) EXPECT_NEAR(B.data()[k], A.data()[k], 1e-13 * scale) << k;
    // And the product with the matrix is the identity.
    for (size_type i = 0; i < c.n; ++i)
      for (size_type j = 0; j < c.n; ++j) {
        double x = 0;
        // The original is read from the table, column-major, so entry (i, k) is at k * n + i; A
        // and B no longer hold it.
        for (size_type k = 0; k < c.n; ++k) x += c.a[k * c.n + i] * B(k, j);
        EXPECT_NEAR(x, i == j ? 1.0 : 0.0, 1e-9);
      }
  }
  // Singular matrices are the factorisation's error.
  for (const std::vector<double> &a : {std::vector<double>{1, 2, 3, 2, 4, 6, 0, 1, 1}, std::vector<double>(9, 0.0)}) {
    base_matrix S(3, 3);
    std::copy(a.begin(), a.end(), S.data());
    // In the first matrix the second column is twice the first; the second matrix is zero. Both
    // must end in the error rather than in a division by a zero determinant.
    EXPECT_EQ(message_of([&] { small_inverse_cofactors(S); }), "non invertible matrix");
  }
}

} // namespace
