// Ball projections and nodal contact terms, checked against hand values and against
// finite differences of the residual: the tangent of a consistent form is minus the
// Jacobian of its right-hand side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bgeot_test_util.h"
#include "core/core_error.h"
#include "contact/velmor_nodal_contact.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

// ---------------------------------------------------------------- ball projections

struct ball_case {
  const char *name;
  std::vector<double> x;
  // The radius may be zero or negative. The ball then shrinks to the origin, so the expected
  // projection is the zero vector whatever x is.
  double rho;
  std::vector<double> projected;
  bool outer; // gradient and radius derivative take their outer forms
};

// Each case checks the three functions against one another's closed forms. A point exactly on the
// sphere, such as (3, 4) with rho = 5, is unchanged by the projection, but its derivatives follow
// the outer formulas, so the boundary belongs to the outer branch.
TEST(BallProjection, CasesAroundTheSphere) {
  const ball_case cases[] = {
      {"negative radius", {3, 4}, -1.0, {0, 0}, false},
      {"zero radius", {3, 4}, 0.0, {0, 0}, false},
      {"inside", {0.3, 0.4}, 1.0, {0.3, 0.4}, false},
      {"on the sphere", {3, 4}, 5.0, {3, 4}, true},
      {"outside", {3, 4}, 2.5, {1.5, 2.0}, true},
      {"outside in 3-D", {0, 0, -2}, 0.5, {0, 0, -0.5}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_type n = size_type(c.x.size());
    // The projection overwrites its argument, so it gets a copy. The gradient and radius
    // derivative below need the unprojected c.x.
    std::vector<double> p = c.x;
    project_on_ball(p.data(), n, c.rho);
    // For (3, 4) with rho = 2.5 the norm is 5, so the point is scaled by 0.5 to (1.5, 2).
    for (size_type i = 0; i < n; ++i) EXPECT_NEAR(p[i], c.projected[i], 1e-15);

    std::vector<double> G(n * n), w(n);
    project_on_ball_gradient(c.x.data(), n, c.rho, G.data());
    project_on_ball_radius_derivative(c.x.data(), n, c.rho, w.data());
    double nx = 0;
    for (double v : c.x) nx += v * v;
    nx = std::sqrt(nx);
    for (size_type i = 0; i < n; ++i) {
      // Outside, the projection is rho x / |x|, whose derivative in rho is the unit vector x /
      // |x|, here (0.6, 0.8) for (3, 4). Inside the ball, or with no ball left, a small change of
      // radius moves nothing.
      EXPECT_NEAR(w[i], c.outer ? c.x[i] / nx : 0.0, 1e-15);
      for (size_type j = 0; j < n; ++j) {
        double expected;
        // The radius has to be tested first: the cases with rho <= 0 carry outer = false and would
        // otherwise be expected to give the identity.
        if (c.rho <= 0)
          expected = 0;
        else if (c.outer)
          expected = c.rho / nx * ((i == j) - c.x[i] * c.x[j] / (nx * nx));
        else
          expected = (i == j);
        // Entry (i, j) is stored by columns at i + n j. The matrix is symmetric, so these checks
        // would not notice rows and columns being swapped.
        EXPECT_NEAR(G[i + n * j], expected, 1e-15);
      }
    }
  }
}

// Here |x| is about 1.36 against a radius of 0.6, so a step of 1e-6 keeps every sample outside the
// ball. A point on the sphere would not do: the projection has a kink there and a central
// difference would mix both branches.
TEST(BallProjection, DerivativesMatchFiniteDifferencesOutside) {
  const std::vector<double> x = {0.7, -1.1, 0.4};
  const double rho = 0.6, h = 1e-6;
  std::vector<double> G(9), w(3);
  project_on_ball_gradient(x.data(), 3, rho, G.data());
  project_on_ball_radius_derivative(x.data(), 3, rho, w.data());
  for (size_type j = 0; j < 3; ++j) {
    std::vector<double> a = x, b = x;
    a[j] += h;
    b[j] -= h;
    project_on_ball(a.data(), 3, rho);
    project_on_ball(b.data(), 3, rho);
    for (size_type i = 0; i < 3; ++i) EXPECT_NEAR((a[i] - b[i]) / (2 * h), G[i + 3 * j], 1e-8);
  }
  std::vector<double> a = x, b = x;
  // The radius derivative is sampled the same way, with x fixed and rho moved by h to each side.
  project_on_ball(a.data(), 3, rho + h);
  project_on_ball(b.data(), 3, rho - h);
  for (size_type i = 0; i < 3; ++i) EXPECT_NEAR((a[i] - b[i]) / (2 * h), w[i], 1e-8);
}

// ---------------------------------------------------------------- tangent basis

TEST(GramSchmidtTangentBasis, OrthonormalAndOrthogonalToTheNormal) {
  const double s = 1.0 / std::sqrt(3.0);
  const bgeot::base_small_vector normals[] = {
      {1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {s, -s, s}, {0.6, 0.8}, {0.0, 1.0}};
  for (const auto &n : normals) {
    // A normal with d components has d - 1 tangents: two for the 3-D normals and one for the 2-D
    // ones. The component loops below therefore run up to and including nbf.
    const size_type nbf = n.size() - 1;
    std::vector<bgeot::base_small_vector> t;
    Gram_Schmidt_tangent_basis(nbf, n, t);
    ASSERT_EQ(t.size(), nbf);
    for (size_type a = 0; a < nbf; ++a) {
      double tn = 0;
      for (size_type m = 0; m <= nbf; ++m) tn += t[a][m] * n[m];
      EXPECT_NEAR(tn, 0.0, 1e-14);
      for (size_type b = 0; b < nbf; ++b) {
        double tt = 0;
        for (size_type m = 0; m <= nbf; ++m) tt += t[a][m] * t[b][m];
        EXPECT_NEAR(tt, a == b ? 1.0 : 0.0, 1e-14);
      }
    }
  }
}

TEST(GramSchmidtTangentBasis, SkipsTheNormalDirectionAndHandlesEdgeCases) {
  std::vector<bgeot::base_small_vector> t;
  Gram_Schmidt_tangent_basis(2, bgeot::base_small_vector(1.0, 0.0, 0.0), t);
  ASSERT_EQ(t.size(), 2u);
  // The first coordinate vector is parallel to the normal and cannot give a tangent, so the other
  // two are expected in their own order. With an axis-aligned normal they come out without
  // rounding, which allows exact comparison.
  EXPECT_EQ(t[0], bgeot::base_small_vector(0.0, 1.0, 0.0));
  EXPECT_EQ(t[1], bgeot::base_small_vector(0.0, 0.0, 1.0));
  // Expression y on a plane: normal (0, -1), tangent (1, 0).
  Gram_Schmidt_tangent_basis(1, bgeot::base_small_vector(0.0, -1.0), t);
  EXPECT_EQ(t[0], bgeot::base_small_vector(1.0, 0.0));

  bgeot::base_small_vector one(1);
  one[0] = 1.0;
  // In one dimension there is no tangential direction. The vector t still holds the tangent of the
  // previous call, so this also checks that old content is removed.
  Gram_Schmidt_tangent_basis(0, one, t);
  EXPECT_TRUE(t.empty());

  // An undefined normal (a vanishing gradient) leaves no candidate.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(message_of([&] { Gram_Schmidt_tangent_basis(1, bgeot::base_small_vector(nan, nan), t); }),
            "Gram-Schmidt algorithm to find an orthonormal basis for the tangential displacement failed");
}

TEST(NodeParameter, DataOfTheNodalBrick) {
  Coulomb_friction_terms t(false, false, false);
  // The matrix has to be set before the parameters, because its three rows fix the number of nodes
  // against which the parameter sizes are measured.
  t.set_BN1(contact_row_matrix(3, 6));
  t.set_parameters({2.0}, {0.5}, {1, 2, 3}, {0.3});
  EXPECT_EQ(t.r, 2.0);
  EXPECT_EQ(t.gap, std::vector<double>(3, 0.5));
  EXPECT_EQ(t.alpha, std::vector<double>({1, 2, 3}));
  EXPECT_EQ(t.friction_coeff, std::vector<double>(3, 0.3));
  struct bad {
    std::vector<double> r, gap, alpha, mu;
    const char *message;
  } rows[] = {{{1, 2}, {0}, {1}, {1}, "Parameter r should be a scalar"},
              {{1}, {0, 0}, {1}, {1}, "Parameter gap has a wrong size"},
              {{1}, {0}, {}, {1}, "Parameter alpha has a wrong size"},
              {{1}, {0}, {1}, {1, 1, 1, 1}, "Parameter friction_coeff has a wrong size"}};
  // Each row spoils one parameter and leaves the others valid. The accepted lengths are 1 and the
  // node count 3, so 0, 2 and 4 are refused, while r takes a single value and no list per node.
  for (const bad &b : rows) EXPECT_EQ(message_of([&] { t.set_parameters(b.r, b.gap, b.alpha, b.mu); }), b.message);
  // Frictionless: no coefficient is read.
  Coulomb_friction_terms fl(true, true, false);
  fl.set_BN1(contact_row_matrix(3, 6));
  fl.set_parameters({1.0}, {0.0}, {1.0}, {});
  EXPECT_TRUE(fl.friction_coeff.empty());
}

TEST(NodeParameter, OneValueOrOnePerNode) {
  std::vector<double> d;
  assign_node_parameter(d, {2.5}, 3, "Parameter gap has a wrong size");
  EXPECT_EQ(d, std::vector<double>({2.5, 2.5, 2.5}));
  assign_node_parameter(d, {1, 2, 3}, 3, "Parameter gap has a wrong size");
  EXPECT_EQ(d, std::vector<double>({1, 2, 3}));
  // The caller supplies the error text, so one helper can name whichever parameter has the wrong
  // length.
  EXPECT_EQ(message_of([&] { assign_node_parameter(d, {1, 2}, 3, "Parameter alpha has a wrong size"); }),
            "Parameter alpha has a wrong size");
}

// ---------------------------------------------------------------- nodal contact terms

// Three nodes in 3-D, one displacement block of 3 dofs per node: node 0 in contact and
// slipping, node 1 separated, node 2 in contact and sticking (asserted below).
struct nodal_fixture {
  bool symmetric, frictionless, two;
  Coulomb_friction_terms terms;
  std::vector<double> u1, u2, lN, lT;

  nodal_fixture(bool sym, bool fl, bool two_disp, bool unit_alpha = false)
      : symmetric(sym), frictionless(fl), two(two_disp), terms(sym, fl, two_disp) {
    // Two tangents per node in 3-D: the tangential rows of node i are 2i and 2i + 1, and lT and
    // aug_LT use the same numbering.
    const size_type nbc = 3, nbf = 2;
    contact_row_matrix BN(nbc, 9), BT(nbc * nbf, 9), BN2(nbc, 6), BT2(nbc * nbf, 6);
    for (size_type i = 0; i < nbc; ++i) {
      // A tilted normal so that every row couples several dofs.
      BN.write(i, 3 * i + 2, -0.8);
      BN.write(i, 3 * i + 0, -0.6);
      // The normal row (-0.6, 0, -0.8) and the tangential rows (0.8, 0, -0.6) and (0, 1, 0) form
      // an orthonormal set at each node.
      BT.write(i * nbf, 3 * i + 0, 0.8);
      BT.write(i * nbf, 3 * i + 2, -0.6);
      BT.write(i * nbf + 1, 3 * i + 1, 1.0);
      // The master side: two dofs per node, shared by neighbouring rows.
      BN2.write(i, 2 * i, 0.5);
      // The index wraps around the six master dofs. Row 0 writes columns 0 and 3, and column 3 is
      // also used by the first tangential row of node 1, so the nodes are coupled through u2.
      BN2.write(i, (2 * i + 3) % 6, 0.3);
      BT2.write(i * nbf, 2 * i + 1, 0.4);
      BT2.write(i * nbf + 1, (2 * i + 2) % 6, -0.2);
    }
    terms.set_BN1(BN);
    terms.set_BT1(BT);
    if (two) {
      terms.set_BN2(BN2);
      terms.set_BT2(BT2);
    }
    terms.r = 2.0;
    terms.gap = {0.1, 0.1, 0.1};
    // Unequal scalings make a missing or misplaced alpha factor show up in the comparisons. The
    // unit values are for the symmetric form.
    terms.alpha = unit_alpha ? std::vector<double>{1, 1, 1} : std::vector<double>{1.0, 0.5, 2.0};
    terms.friction_coeff = {0.5, 0.5, 0.5};
    // BN1 u1 is 0.5, 0 and 0.148 at the three nodes. With r = 2 and the unequal scalings, lN + r
    // alpha (gap - BN1 u1) is -1.8, 0.6 and -2.192: contact, separation, contact.
    u1 = {-0.3, 0.5, -0.4, 0, 0, 0, 0.02, -0.01, -0.2};
    // These values add at most 0.0095 in size to BN u at any node, too little to change the
    // contact states set up by u1.
    u2 = {0.01, -0.02, 0.0, 0.015, 0.0, 0.01};
    lN = {-1.0, 0.5, -2.0};
    lT = {0.2, 0.1, 0.0, 0.0, 0.1, 0.0};
  }

  size_type n_u2() const { return two ? 6 : 0; }
  size_type n_lT() const { return frictionless ? 0 : 6; }
  // From 12 unknowns (one displacement, no friction) to 24 (two displacements with friction).
  size_type size() const { return 9 + n_u2() + 3 + n_lT(); }

  // Packs the values into one unknown vector [u1, u2, lN, lT].
  std::vector<double> pack() const {
    // The order used here must stay the same in unpack, residual and the offsets used by tangent.
    // Otherwise the matrix and the finite differences would compare different unknowns.
    std::vector<double> X(u1);
    if (two) X.insert(X.end(), u2.begin(), u2.end());
    X.insert(X.end(), lN.begin(), lN.end());
    if (!frictionless) X.insert(X.end(), lT.begin(), lT.end());
    return X;
  }
  // The block lengths are taken from the member vectors, so X must have been packed by a fixture
  // with the same flags.
  void unpack(const std::vector<double> &X) {
    size_type p = 0;
    for (auto &v : u1) v = X[p++];
    if (two)
      for (auto &v : u2) v = X[p++];
    for (auto &v : lN) v = X[p++];
    if (!frictionless)
      for (auto &v : lT) v = X[p++];
  }
  size_type offset_lN() const { return 9 + n_u2(); }
  // Without friction this equals size(), so the range from offset_lN to offset_lT still covers
  // exactly the normal multipliers.
  size_type offset_lT() const { return offset_lN() + 3; }

  void assemble(std::vector<contact_term_matrix> &matl, std::vector<std::vector<double>> &vecl, bool mat,
                bool rhs) {
    matl.assign(terms.nb_terms(), contact_term_matrix());
    vecl.assign(terms.nb_terms(), std::vector<double>());
    terms.assemble_contact_terms(u1, u2, lN, lT, matl, vecl, mat, rhs);
  }

  // The residual (minus the right-hand sides) in the packed order.
  std::vector<double> residual() {
    std::vector<contact_term_matrix> matl;
    std::vector<std::vector<double>> vecl;
    assemble(matl, vecl, false, true);
    const auto ti = terms.terms();
    std::vector<double> R;
    auto append = [&](const std::vector<double> &v) {
      for (double x : v) R.push_back(-x);
    };
    // The right-hand side of each equation is held by its diagonal term, so four vectors at most
    // make up the whole residual.
    append(vecl[ti.u1u1]);
    if (two) append(vecl[ti.u2u2]);
    append(vecl[ti.lNlN]);
    if (!frictionless) append(vecl[ti.lTlT]);
    return R;
  }

  // The global tangent matrix (dense), from the term matrices.
  std::vector<std::vector<double>> tangent() {
    std::vector<contact_term_matrix> matl;
    std::vector<std::vector<double>> vecl;
    assemble(matl, vecl, true, false);
    const auto ti = terms.terms();
    const size_type n = size();
    std::vector<std::vector<double>> K(n, std::vector<double>(n, 0.0));
    const size_type o1 = 0, o2 = 9, oN = offset_lN(), oT = offset_lT();
    auto put = [&](size_type t, size_type ro, size_type co) {
      // An index of -1 marks a block that the chosen form does not have. Without this test matl
      // would be read out of range.
      if (t == size_type(-1)) return;
      const contact_term_matrix &M = matl[t];
      for (size_type j = 0; j < M.ncols(); ++j)
        for (auto it = M.col(j).begin(); it != M.col(j).end(); ++it) K[ro + it.index()][co + j] += it.value();
    };
    put(ti.u1u1, o1, o1), put(ti.u1lN, o1, oN), put(ti.lNu1, oN, o1), put(ti.lNlN, oN, oN);
    put(ti.u2u2, o2, o2), put(ti.u2lN, o2, oN), put(ti.lNu2, oN, o2);
    put(ti.u1lT, o1, oT), put(ti.lTu1, oT, o1), put(ti.lTlT, oT, oT), put(ti.lTlN, oT, oN);
    put(ti.u2lT, o2, oT), put(ti.lTu2, oT, o2);
    return K;
  }
};

TEST(NodalContactTerms, FixtureCoversContactSeparationStickAndSlip) {
  nodal_fixture f(false, false, false);
  std::vector<contact_term_matrix> matl;
  std::vector<std::vector<double>> vecl;
  // Neither matrices nor right-hand sides are requested, yet the call still fills the augmented
  // multipliers, before any projection onto the friction ball.
  f.assemble(matl, vecl, false, false);
  const auto &aN = f.terms.aug_LN, &aT = f.terms.aug_LT;
  EXPECT_LT(aN[0], 0.0);
  EXPECT_GT(aN[1], 0.0);
  EXPECT_LT(aN[2], 0.0);
  // Node 0 slips (|aug_LT| > -mu lN), node 2 sticks.
  EXPECT_GT(std::hypot(aT[0], aT[1]), 0.5);
  EXPECT_LT(std::hypot(aT[4], aT[5]), 1.0);
  // Hand value of node 0: lN + r alpha (gap - BN u) = -1 + 2 (0.1 - (0.18 + 0.32)).
  EXPECT_NEAR(aN[0], -1.8, 1e-14);
}

TEST(NodalContactTerms, TangentIsMinusTheJacobianOfTheRightHandSide) {
  struct form {
    bool symmetric, frictionless, two, unit_alpha;
  };
  // The symmetric form is a consistent tangent only with one displacement (it has no
  // (u1, u2) term) and unit scalings; with friction it also drops the derivative of the
  // friction force in lN (the (u1, lN) block, not compared).
  const form forms[] = {{false, true, false, false}, {false, false, false, false}, {false, true, true, false},
                        {false, false, true, false}, {true, true, false, true},   {true, false, false, true}};
  for (const form &fm : forms) {
    SCOPED_TRACE(testing::Message() << "symmetric " << fm.symmetric << " frictionless " << fm.frictionless
                                    << " two " << fm.two);
    nodal_fixture f(fm.symmetric, fm.frictionless, fm.two, fm.unit_alpha);
    // The tangent has to be taken before the loop, which overwrites the fixture's values with
    // perturbed ones.
    const auto K = f.tangent();
    const std::vector<double> X0 = f.pack();
    const double h = 1e-7;
    for (size_type j = 0; j < X0.size(); ++j) {
      std::vector<double> Xp = X0, Xm = X0;
      Xp[j] += h;
      Xm[j] -= h;
      f.unpack(Xp);
      const auto Rp = f.residual();
      f.unpack(Xm);
      const auto Rm = f.residual();
      // This selects the lN columns of the symmetric form with friction. Their u1 rows are skipped
      // below, while their multiplier rows are still compared.
      const bool dropped = fm.symmetric && !fm.frictionless && j >= f.offset_lN() && j < f.offset_lT();
      for (size_type i = 0; i < X0.size(); ++i) {
        if (dropped && i < 9) continue;
        // The residual is already minus the right-hand side, so its derivative is compared with K
        // without a change of sign. The differences are meaningful because no node sits on a
        // switch between contact and separation or stick and slip.
        EXPECT_NEAR(K[i][j], (Rp[i] - Rm[i]) / (2 * h), 1e-6) << i << "," << j;
      }
    }
    f.unpack(X0);
    if (fm.symmetric && fm.frictionless) {
      for (size_type i = 0; i < X0.size(); ++i)
        for (size_type j = 0; j < i; ++j) EXPECT_NEAR(K[i][j], K[j][i], 1e-14);
    }
  }
}

TEST(NodalContactTerms, HandValuesOfOneNode) {
  // One dof, BN = [1], gap chosen so that the augmented multiplier is exactly 0: the node
  // counts as not in contact.
  Coulomb_friction_terms t(true, true, false);
  contact_row_matrix BN(1, 1);
  BN.write(0, 0, 1.0);
  t.set_BN1(BN);
  t.r = 4.0;
  t.alpha = {1.0};
  t.gap = {0.25};
  // The symmetric frictionless form with one displacement has four terms. The assertions read 0 as
  // (u1, u1), 1 as (u1, lN) and 3 as (lN, lN).
  std::vector<contact_term_matrix> matl(4);
  std::vector<std::vector<double>> vecl(4);
  std::vector<double> u = {0.5}, lN = {1.0}, none;
  t.assemble_contact_terms(u, none, lN, none, matl, vecl, true, true);
  // The sum 1 + 4 (0.25 - 0.5) uses numbers that binary floating point holds exactly, so it is a
  // true zero and the comparison can be exact.
  EXPECT_EQ(t.aug_LN[0], 0.0);
  EXPECT_EQ(matl[1].col(0).nnz(), 0u);
  EXPECT_EQ(matl[3](0, 0), -0.25);
  EXPECT_EQ(matl[0](0, 0), 0.0);
  EXPECT_EQ(vecl[3][0], 0.25); // (lN - 0) / r
  EXPECT_EQ(vecl[0][0], 0.0);  // BN^T P(aug) with the projected multiplier 0

  // Pressed by 1 beyond the gap: aug = 1 + 4 (0.25 - 1.25) = -3, symmetric stiffness r.
  u[0] = 1.25;
  // The lists are passed again without being cleared. The last entry goes from 0.25 to 1.0 and not
  // to 1.25, so assembly must replace old values and not add to them.
  t.assemble_contact_terms(u, none, lN, none, matl, vecl, true, true);
  EXPECT_EQ(t.aug_LN[0], -3.0);
  EXPECT_EQ(matl[0](0, 0), 4.0);
  EXPECT_EQ(matl[1](0, 0), -1.0);
  EXPECT_EQ(matl[3](0, 0), 0.0);
  EXPECT_EQ(vecl[0][0], -3.0);
  // (lN - aug) / r = (1 + 3) / 4 = 1.
  EXPECT_EQ(vecl[3][0], 1.0);
}

TEST(NodalContactTerms, NoCompressionMeansNoFriction) {
  // lN >= 0 gives a radius <= 0: tangential block -I/r, no (lT, lN) coupling, and the
  // projected tangential multiplier is 0.
  nodal_fixture f(false, false, false);
  std::vector<contact_term_matrix> matl;
  std::vector<std::vector<double>> vecl;
  f.assemble(matl, vecl, true, true);
  const auto ti = f.terms.terms();
  // Entries 2 and 3 are the two tangents of node 1, whose lN is 0.5.
  for (size_type j = 2; j < 4; ++j) {
    // This is -1/r with r = 2. The node's alpha of 0.5 does not enter, since -1/(r alpha) would be
    // -1.
    EXPECT_EQ(matl[ti.lTlT](j, j), -0.5);
    EXPECT_EQ(matl[ti.lTlN](j, 1), 0.0);
    // After a full assembly aug_LT holds the projected multiplier, unlike after a call with both
    // flags off.
    EXPECT_EQ(f.terms.aug_LT[j], 0.0);
  }
}

TEST(NodalContactTerms, ScaledCopiesFollowTheMatrices) {
  nodal_fixture f(true, true, false, true);
  std::vector<contact_term_matrix> matl;
  std::vector<std::vector<double>> vecl;
  f.assemble(matl, vecl, true, true);
  EXPECT_TRUE(f.terms.scaled_ready);
  EXPECT_EQ(f.terms.alpha_BN1(0, 2), -0.8);
  contact_row_matrix BN = f.terms.BN1;
  BN.write(0, 2, -1.0);
  // Passing the edited copy through set_BN1 is what clears scaled_ready, so that the next assembly
  // rebuilds alpha_BN1 from the new matrix.
  f.terms.set_BN1(BN);
  EXPECT_FALSE(f.terms.scaled_ready);
  f.assemble(matl, vecl, true, true);
  EXPECT_EQ(f.terms.alpha_BN1(0, 2), -1.0);
  // Node 0 stays in contact with the new row: BN u is 0.58 and the augmented multiplier -1 + 2
  // (0.1 - 0.58) = -1.96. If it had separated, its column would be empty.
  EXPECT_EQ(matl[1](2, 0), 1.0); // -(alpha BN)^T in the symmetric form
}

TEST(NodalContactTerms, RefusesInconsistentInputBeforeAnyKernel) {
  struct error_case {
    const char *message;
    std::function<void(nodal_fixture &)> spoil;
    // Number of surplus entries in the term lists. It is nonzero just for the case that checks the
    // term count.
    size_type nb_terms_delta;
  };
  const error_case cases[] = {
      {"Wrong number of terms for the contact brick", [](nodal_fixture &) {}, 1},
      {"Contact brick: no contact node", [](nodal_fixture &f) { f.terms.set_BN1(contact_row_matrix(0, 9)); }, 0},
      {"Parameter r should be positive", [](nodal_fixture &f) { f.terms.r = 0.0; }, 0},
      {"Parameter r should be positive", [](nodal_fixture &f) { f.terms.r = -1.0; }, 0},
      {"Wrong size of multiplier for the contact condition", [](nodal_fixture &f) { f.lN.pop_back(); }, 0},
      {"Wrong size of multiplier for the friction condition", [](nodal_fixture &f) { f.lT.push_back(0); }, 0},
      {"dimensions mismatch", [](nodal_fixture &f) { f.u1.push_back(0); }, 0},
      {"dimensions mismatch", [](nodal_fixture &f) { f.terms.gap = {0, 0}; }, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // A new fixture per case keeps one spoiled input from hiding the message expected from the
    // next.
    nodal_fixture f(false, false, false);
    c.spoil(f);
    std::vector<contact_term_matrix> matl(f.terms.nb_terms() + c.nb_terms_delta);
    // Both lists get the same length, so the surplus case differs from a valid call in the term
    // count alone.
    std::vector<std::vector<double>> vecl(matl.size());
    EXPECT_EQ(message_of([&] { f.terms.assemble_contact_terms(f.u1, f.u2, f.lN, f.lT, matl, vecl, true, true); }),
              c.message);
  }
}

} // namespace
