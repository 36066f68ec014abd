// Elementary computations: mass and stiffness matrices against closed forms, the same
// tensors from every method and strategy, face integrals, geometric factors, nonlinear
// terms and callbacks, and the errors of construction and computation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "velmor_test_elements.h"
#include "fem/velmor_fem_context.h"
#include "integration/velmor_integration.h"
#include "integration/velmor_mat_elem.h"

namespace {

using namespace velmor;
using bgeot::multi_index;
using bgeot_test::message_of;
using bgeot_test::pt;
using velmor_test::vector_fem;

base_matrix nodes(const std::vector<base_node> &pts) {
  base_matrix G;
  bgeot::vectors_to_base_matrix(G, pts);
  return G;
}

// The nodes of the quadratic transformation of a straight-sided triangle: the P2 lattice
// mapped affinely, so that it describes the same triangle as its three vertices.
base_matrix quadratic_nodes(const base_node &a, const base_node &b, const base_node &c) {
  // Each reference node r is sent to a + r0 (b - a) + r1 (c - a). A node at (0.5, 0) therefore
  // lands on the midpoint of ab, and the quadratic map stays affine although it is described by
  // six nodes.
  std::vector<base_node> pts;
  for (const base_node &r : bgeot::simplex_geotrans(2, 2)->geometric_nodes()) {
    base_node p(2);
    for (unsigned i = 0; i < 2; ++i) p[i] = a[i] + r[0] * (b[i] - a[i]) + r[1] * (c[i] - a[i]);
    pts.push_back(p);
  }
  return nodes(pts);
}

// Half the absolute cross product of two edges, so the orientation of the vertices does not
// matter. For the fixture's triangle this is |2 * 1.5 - 0.5 * 0.3| / 2 = 1.425.
double area(const base_node &a, const base_node &b, const base_node &c) {
  return 0.5 * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

pintegration_method im(const char *name) { return integration_method_from_name(name); }
pfem fem(const char *name) { return fem_from_name(name); }
term_type_handle product(const term_type_handle &a, const term_type_handle &b) {
  return elementary_term_product(a, b);
}

// Builds the computation and runs it once on convex 0 over the whole element, without a callback.
// The flag is handed on as the last argument of elementary_computation, so tests can ask for
// another way to reach the same tensor.
base_tensor computed(const term_type_handle &type, const char *method, const pgeometric_trans &pgt,
                     const base_matrix &G, bool real = false) {
  base_tensor t;
  elementary_computation(type, im(method), pgt, real)->compute(t, G, 0);
  return t;
}

// The size check does not stop the test, so the loop is bounded by the shorter tensor to stay
// inside both. Two tensors without entries differ by 0, which leaves the sizes as the whole
// comparison for the row without base functions.
double max_difference(const base_tensor &a, const base_tensor &b) {
  EXPECT_EQ(a.sizes(), b.sizes());
  double d = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

// PK(2,1) declared non-equivalent, with M = diag(1, 2, 3) + G(0, 0) in entry (0, 2).
struct scaled_fem : public PK_fem_ {
  // The flags are set after PK_fem_ has built the element, so they replace what it chose.
  // Non-equivalence is what makes the computation depend on transformation_matrix, and the
  // polynomial flag keeps the element usable with exact integration.
  scaled_fem() : PK_fem_(2, 1) {
    is_equivalent_ = false;
    is_polynomial_ = true;
  }
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &) const override {
    // Four entries are written below and the rest must be zero, hence the clear first. On the
    // fixture's triangle G(0, 0) is 0.1, which gives the rows (1, 0, 0.1), (0, 2, 0), (0, 0, 3).
    // The single off-diagonal entry makes M unsymmetric, so using its transpose would show in the
    // results.
    M.clear();
    for (size_type i = 0; i < 3; ++i) M(i, i) = double(i + 1);
    M(0, 2) = G(0, 0);
  }
};

// An element of n constant base functions, to make tensors of chosen sizes (none
// at all for n = 0).
struct constant_fem : public fem<base_poly> {
  // Nodes and base functions are added in pairs so that both lists have n entries. The functions
  // are all the constant 1, which makes any entry of a product of two such base factors equal to
  // the area of the triangle.
  explicit constant_fem(unsigned n) {
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    is_equivalent_ = true;
    is_polynomial_ = true;
    reset_node_structure();
    for (unsigned i = 0; i < n; ++i) {
      add_dof_node(lagrange_dof_description(2), pt({0.25, 0.25}));
      base_.push_back(polynomial_from_text(2, "1"));
    }
  }
};

class MatElem : public testing::Test {
protected:
  const pgeometric_trans P1 = bgeot::simplex_geotrans(2, 1), P2 = bgeot::simplex_geotrans(2, 2);
  // A skewed triangle: K = [[2, 0.5], [0.3, 1.5]], area 1.425.
  const base_node a = pt({0.1, 0.2}), b = pt({2.1, 0.5}), c = pt({0.6, 1.7});
  // Members are initialised in order of declaration, so the three points have to stay above G and
  // G2.
  const base_matrix G = nodes({a, b, c});
  const base_matrix G2 = quadratic_nodes(a, b, c);
};

// Compares P1 and P2 tensors with formulas worked out by hand, over four combinations of method,
// geometry and flag. The formulas hold because the map is affine in all of them: gradients of P1
// are constant and the Jacobian factors out as the area.
TEST_F(MatElem, LagrangeMassAndStiffnessAgainstClosedForms) {
  const double A = area(a, b, c);
  // Gradients of the barycentric coordinates: rows of K^-1, i.e. columns of B.
  const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  // Row i is the gradient of the P1 function of vertex i. The signed determinant is used here,
  // unlike in area(), so the gradients keep their direction for either orientation. With det =
  // 2.85 the second row is (1.5, -0.5) / 2.85, and the three rows add up to zero because the
  // functions add up to 1.
  const double g[3][2] = {{(b[1] - c[1]) / det, (c[0] - b[0]) / det},
                          {(c[1] - a[1]) / det, (a[0] - c[0]) / det},
                          {(a[1] - b[1]) / det, (b[0] - a[0]) / det}};
  pfem p1 = fem("FEM_PK(2,1)"), p2 = fem("FEM_PK(2,2)");
  // P2 nodes in lattice order: vertex 0, edge 01, vertex 1, edge 02, edge 12, vertex 2.
  const int vertex_of[6] = {0, -1, 1, -1, -1, 2};
  const int opposite_of[6] = {-1, 2, -1, 1, 0, -1}; // for edges: the vertex not on them
  // Closed form of the P2 mass matrix in units of A / 180. A vertex row adds up to 6 - 1 - 1 - 4 =
  // 0 and an edge row to 32 + 16 + 16 - 4 = 60, that is A / 3, so the whole matrix adds up to A.
  auto p2_mass = [&](int i, int j) {
    const double s = A / 180;
    if (vertex_of[i] >= 0 && vertex_of[j] >= 0) return s * (i == j ? 6 : -1);
    if (vertex_of[i] < 0 && vertex_of[j] < 0) return s * (i == j ? 32 : 16);
    // Here one index is a vertex and the other an edge, in either order. For i = 0 and j = 4,
    // vertex 0 faces edge 12 and the entry is -4s; for j = 1, edge 01 contains vertex 0 and the
    // entry is 0.
    const int v = vertex_of[i] >= 0 ? vertex_of[i] : vertex_of[j], e = vertex_of[i] >= 0 ? j : i;
    return opposite_of[e] == v ? -4 * s : 0.0;
  };
  struct setup {
    const char *method;
    bool quadratic_geometry, real;
  };
  // The P2 mass has the integrand of highest degree, 4 on an affine triangle. The methods must
  // integrate that exactly for the 1e-14 tolerances below to hold.
  const setup setups[] = {{"IM_EXACT_SIMPLEX(2)", false, false},
                          {"IM_TRIANGLE(4)", false, false},
                          {"IM_TRIANGLE(4)", false, true},
                          {"IM_TRIANGLE(6)", true, false}};
  term_type_handle stiffness2 = product(elementary_term_grad(p2), elementary_term_grad(p2));
  // This reference uses the same inputs as the first setup, so the comparison at the end of the
  // loop tells something new for the three other setups.
  const base_tensor k2_exact = computed(stiffness2, "IM_EXACT_SIMPLEX(2)", P1, G);
  for (const setup &s : setups) {
    SCOPED_TRACE(std::string(s.method) + (s.quadratic_geometry ? " on GT_PK(2,2)" : s.real ? " real" : ""));
    const pgeometric_trans pgt = s.quadratic_geometry ? P2 : P1;
    const base_matrix &nodes_ = s.quadratic_geometry ? G2 : G;
    base_tensor m1 = computed(product(elementary_term_base(p1), elementary_term_base(p1)), s.method, pgt, nodes_, s.real);
    base_tensor k1 = computed(product(elementary_term_grad(p1), elementary_term_grad(p1)), s.method, pgt, nodes_, s.real);
    base_tensor m2 = computed(product(elementary_term_base(p2), elementary_term_base(p2)), s.method, pgt, nodes_, s.real);
    // The sizes are asserted, not just expected, because the loops below index the tensors with
    // them and would read outside a smaller one.
    ASSERT_EQ(m1.sizes(), (multi_index{3, 3}));
    ASSERT_EQ(k1.sizes(), (multi_index{3, 2, 3, 2}));
    ASSERT_EQ(m2.sizes(), (multi_index{6, 6}));
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) {
        // Storage runs with the first index fastest, so entry (i, j) is at i + 3 * j. The values
        // are A / 6 = 0.2375 on the diagonal and A / 12 = 0.11875 elsewhere.
        EXPECT_NEAR(m1[i + 3 * j], A / 12 * (i == j ? 2 : 1), 1e-14);
        // The tensor keeps both gradient components apart instead of summing them into a stiffness
        // matrix. With constant gradients the integral is the product of the two components times
        // the area.
        for (unsigned x = 0; x < 2; ++x)
          for (unsigned y = 0; y < 2; ++y) EXPECT_NEAR(k1.element_4d(i, x, j, y), A * g[i][x] * g[j][y], 1e-14);
      }
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(m2[i + 6 * j], p2_mass(i, j), 1e-14);
    // The P2 stiffness, checked against the Dirichlet form below, is the same everywhere.
    EXPECT_LT(max_difference(computed(stiffness2, s.method, pgt, nodes_, s.real), k2_exact), 1e-14);
  }
}

TEST_F(MatElem, P2StiffnessReproducesTheDirichletFormOfQuadratics) {
  // On the triangle (0,0), (2,0), (0,1): the integral of x^a y^b is 2^(a+1) a! b! / (a+b+2)!.
  auto integral = [](int p, int q) {
    // A negative exponent arises when a constant in that variable has been differentiated, and its
    // coefficient in the exact form is then 0. Without this return the gamma function would be
    // evaluated at a pole, and 0 times infinity would give NaN.
    if (p < 0 || q < 0) return 0.0;
    // tgamma(n + 1) is n!. For p = q = 0 the result is 2 * 1 * 1 / 2! = 1, the area of the
    // triangle.
    return std::pow(2.0, p + 1) * std::tgamma(p + 1) * std::tgamma(q + 1) / std::tgamma(p + q + 3);
  };
  const base_matrix T = nodes({pt({0, 0}), pt({2, 0}), pt({0, 1})});
  pfem p2 = fem("FEM_PK(2,2)");
  base_tensor k = computed(product(elementary_term_grad(p2), elementary_term_grad(p2)), "IM_EXACT_SIMPLEX(2)", P1, T);
  // u^T K v over the nodal values of the six monomials x^p y^q of degree <= 2 equals the
  // integral of grad u . grad v.
  const int mono[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
  std::vector<base_node> X;
  // The nodes are taken in the element's own order, so the nodal values built from X line up with
  // the rows of the tensor. The scaling by 2 in x repeats the map described by T.
  for (size_type i = 0; i < 6; ++i) {
    const base_node &r = p2->dof_node(0, i);
    X.push_back(pt({2 * r[0], r[1]}));
  }
  for (const auto &u : mono)
    for (const auto &v : mono) {
      double form = 0;
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
          // std::pow(0, 0) is 1, so the constant monomial has the value 1 at the nodes on the axes
          // too.
          const double ui = std::pow(X[i][0], u[0]) * std::pow(X[i][1], u[1]);
          const double vj = std::pow(X[j][0], v[0]) * std::pow(X[j][1], v[1]);
          // Taking equal components of the two gradients and summing over d turns the four-index
          // tensor into the stiffness entry (i, j).
          for (unsigned d = 0; d < 2; ++d) form += ui * vj * k.element_4d(i, d, j, d);
        }
      // For u = v = x^2 the first term is 2 * 2 * integral(2, 0) = 4 * 2 / 3 = 8 / 3 and the
      // second is 0.
      const double exact = u[0] * v[0] * integral(u[0] + v[0] - 2, u[1] + v[1]) +
                           u[1] * v[1] * integral(u[0] + v[0], u[1] + v[1] - 2);
      EXPECT_NEAR(form, exact, 1e-13) << u[0] << u[1] << " " << v[0] << v[1];
    }
}

// The exact result on the affine triangle serves as reference for three other ways: points on the
// same geometry, the same with the flag set, and points on the six-node geometry. Exact
// integration is not run on the latter because its construction is refused there, as the test of
// errors shows.
TEST_F(MatElem, EveryStrategyGivesTheSameTensor) {
  pfem p1 = fem("FEM_PK(2,1)"), p2 = fem("FEM_PK(2,2)");
  pfem primal(new vector_fem(PRIMAL_TRANSFORM)), dual(new vector_fem(DUAL_TRANSFORM)), scaled(new scaled_fem);
  pfem none(new constant_fem(0));
  struct row {
    const char *what;
    term_type_handle type;
  };
  // The order matters below, where rows[4] is picked by position for the non-equivalent element.
  const row rows[] = {
      {"grad P2 x base P1", product(elementary_term_grad(p2), elementary_term_base(p1))},
      {"hessian P2 x base P1", product(elementary_term_hessian(p2), elementary_term_base(p1))},
      {"base primal x grad dual", product(elementary_term_base(primal), elementary_term_grad(dual))},
      {"grad primal x base P1", product(elementary_term_grad(primal), elementary_term_base(p1))},
      {"base non-equivalent x grad P1", product(elementary_term_base(scaled), elementary_term_grad(p1))},
      {"empty", elementary_term_empty()},
      {"grad P1 x no base function", product(elementary_term_grad(p1), elementary_term_base(none))},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    base_tensor exact = computed(r.type, "IM_EXACT_SIMPLEX(2)", P1, G);
    EXPECT_LT(max_difference(computed(r.type, "IM_TRIANGLE(4)", P1, G), exact), 1e-14);
    EXPECT_LT(max_difference(computed(r.type, "IM_TRIANGLE(4)", P1, G, true), exact), 1e-14);
    EXPECT_LT(max_difference(computed(r.type, "IM_TRIANGLE(4)", P2, G2), exact), 1e-14);
  }
  // The non-equivalent element's rows are those of PK(2,1) recombined by M.
  base_tensor plain = computed(product(elementary_term_base(p1), elementary_term_grad(p1)), "IM_EXACT_SIMPLEX(2)", P1, G);
  base_tensor mixed = computed(rows[4].type, "IM_EXACT_SIMPLEX(2)", P1, G);
  // The six columns are the 3 gradient functions times their 2 components, flattened, so the first
  // index alone tells the non-equivalent function.
  for (std::size_t col = 0; col < 6; ++col)
    for (std::size_t i = 0; i < 3; ++i) {
      // Row 0 becomes plain row 0 plus 0.1 times plain row 2, row 1 is doubled and row 2 tripled,
      // following the rows of M.
      const double expected = (i + 1) * plain[i + 3 * col] + (i == 0 ? G(0, 0) * plain[2 + 3 * col] : 0.0);
      EXPECT_NEAR(mixed[i + 3 * col], expected, 1e-14);
    }
  // The empty product integrates 1.
  EXPECT_NEAR(computed(elementary_term_empty(), "IM_TRIANGLE(4)", P1, G)[0], area(a, b, c), 1e-14);
}

// Asking again with equal arguments must return the same stored computation, while the flag and
// the method each lead to a different one. The shared computation is then run on two triangles to
// show that it carries nothing over from the first.
TEST_F(MatElem, OneComputationServesEveryConvex) {
  term_type_handle m = product(elementary_term_base(fem("FEM_PK(2,1)")), elementary_term_base(fem("FEM_PK(2,1)")));
  computation_handle pc = elementary_computation(m, im("IM_TRIANGLE(4)"), P1);
  EXPECT_EQ(elementary_computation(m, im("IM_TRIANGLE(4)"), P1), pc);
  EXPECT_NE(elementary_computation(m, im("IM_TRIANGLE(4)"), P1, true), pc);
  EXPECT_NE(elementary_computation(m, im("IM_EXACT_SIMPLEX(2)"), P1), pc);
  base_tensor t1, t2;
  pc->compute(t1, G, 0);
  const base_matrix H = nodes({pt({0, 0}), pt({3, 0}), pt({0, 3})}); // area 4.5
  pc->compute(t2, H, 1);
  // Mass entries scale with the area on affine triangles. The first diagonal entry goes from 1.425
  // / 6 = 0.2375 to 4.5 / 6 = 0.75.
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(t2[k], t1[k] * 4.5 / area(a, b, c), 1e-14);
  // The nodes as a list of points.
  base_tensor t3;
  pc->gen_compute(t3, std::vector<base_node>{pt({0, 0}), pt({3, 0}), pt({0, 3})}, 1);
  EXPECT_LT(max_difference(t3, t2), 1e-15);
}

TEST_F(MatElem, TriangleInSpace) {
  // The skewed triangle turned into space by a rotation R: masses are unchanged, and
  // gradients, now with three components, have the same dot products.
  const double cs = std::cos(0.7), sn = std::sin(0.7);
  // The columns have length 1, and their product is 0.48 sn^2 - 0.48 sn^2 = 0. R therefore
  // preserves lengths and angles, and with them the area.
  const double R[3][2] = {{cs, 0}, {sn * 0.6, 0.8}, {sn * 0.8, -0.6}}; // orthonormal columns
  std::vector<base_node> pts;
  for (const base_node &p : {a, b, c}) {
    base_node q(3);
    for (unsigned i = 0; i < 3; ++i) q[i] = R[i][0] * p[0] + R[i][1] * p[1];
    pts.push_back(q);
  }
  const base_matrix G3 = nodes(pts);
  pfem p2 = fem("FEM_PK(2,2)");
  term_type_handle mass = product(elementary_term_base(p2), elementary_term_base(p2));
  term_type_handle stiffness = product(elementary_term_grad(p2), elementary_term_grad(p2));
  for (const char *method : {"IM_EXACT_SIMPLEX(2)", "IM_TRIANGLE(4)"}) {
    SCOPED_TRACE(method);
    EXPECT_LT(max_difference(computed(mass, method, P1, G3), computed(mass, method, P1, G)), 1e-14);
    base_tensor k3 = computed(stiffness, method, P1, G3), k2 = computed(stiffness, method, P1, G);
    ASSERT_EQ(k3.sizes(), (multi_index{6, 3, 6, 3}));
    for (unsigned i = 0; i < 6; ++i)
      for (unsigned j = 0; j < 6; ++j) {
        double d3 = 0, d2 = 0;
        // Single gradient entries depend on the axes and differ between the plane and space. The
        // dot product over three components has to match the one over two.
        for (unsigned x = 0; x < 3; ++x) d3 += k3.element_4d(i, x, j, x);
        for (unsigned x = 0; x < 2; ++x) d2 += k2.element_4d(i, x, j, x);
        EXPECT_NEAR(d3, d2, 1e-13);
      }
  }
}

TEST_F(MatElem, FaceIntegrals) {
  pfem p1 = fem("FEM_PK(2,1)");
  term_type_handle mass = product(elementary_term_base(p1), elementary_term_base(p1));
  term_type_handle flux = product(elementary_term_unit_normal(), elementary_term_base(p1));
  const base_node v[3] = {a, b, c};
  for (short_type f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    // Face f joins the two vertices other than f.
    const unsigned i = (f + 1) % 3, j = (f + 2) % 3;
    const double L = std::hypot(v[j][0] - v[i][0], v[j][1] - v[i][1]);
    // The outward normal: the edge turned by a right angle, away from vertex f.
    double n[2] = {v[j][1] - v[i][1], v[i][0] - v[j][0]};
    // A positive product with the direction from vertex i to vertex f means that n points into the
    // triangle. On face 0, n = (1.2, 1.5) and a - b = (-2, -0.3) give -2.85, so n is kept. Its
    // length is L, not 1.
    if (n[0] * (v[f][0] - v[i][0]) + n[1] * (v[f][1] - v[i][1]) > 0) n[0] = -n[0], n[1] = -n[1];
    for (const char *method : {"IM_EXACT_SIMPLEX(2)", "IM_TRIANGLE(4)"}) {
      SCOPED_TRACE(method);
      base_tensor t;
      elementary_computation(mass, im(method), P1)->compute_on_face(t, G, f, 0);
      for (unsigned r = 0; r < 3; ++r)
        for (unsigned s = 0; s < 3; ++s) {
          const bool on = r != f && s != f;
          // The P1 function of vertex f vanishes on face f, so its row and column are zero. The
          // other two behave as P1 functions on a segment, with L / 3 on the diagonal and L / 6
          // beside it.
          EXPECT_NEAR(t[r + 3 * s], on ? L / 6 * (r == s ? 2 : 1) : 0.0, 1e-14);
        }
    }
    base_tensor t;
    // The flux contains the normal, which exact integration refuses, so it is computed with the
    // approximate method alone.
    elementary_computation(flux, im("IM_TRIANGLE(4)"), P1)->compute_on_face(t, G, f, 0);
    ASSERT_EQ(t.sizes(), (multi_index{2, 3}));
    for (unsigned r = 0; r < 3; ++r)
      for (unsigned d = 0; d < 2; ++d) EXPECT_NEAR(t[d + 2 * r], r == f ? 0.0 : n[d] / 2, 1e-14); // unit normal times L / 2
  }
}

TEST_F(MatElem, TransformationGradients) {
  const double A = area(a, b, c);
  base_tensor k = computed(elementary_term_grad_geotrans(false), "IM_TRIANGLE(4)", P2, G2);
  base_tensor bt = computed(elementary_term_grad_geotrans(true), "IM_TRIANGLE(4)", P1, G);
  ASSERT_EQ(k.sizes(), (multi_index{2, 2}));
  ASSERT_EQ(bt.sizes(), (multi_index{2, 2}));
  // K = [[2, 0.5], [0.3, 1.5]] column by column; B^T = K^-1.
  const double K[4] = {2, 0.3, 0.5, 1.5}, det = 2 * 1.5 - 0.5 * 0.3;
  // The inverse by cofactors, stored column by column like K. Both gradients are constant on this
  // triangle, so their integrals are these entries times the area.
  const double Kinv[4] = {1.5 / det, -0.3 / det, -0.5 / det, 2 / det};
  for (unsigned e = 0; e < 4; ++e) {
    EXPECT_NEAR(k[e], A * K[e], 1e-14);
    EXPECT_NEAR(bt[e], A * Kinv[e], 1e-14);
  }
}

// A nonlinear factor of value (1, X) at the real point, logging its calls.
struct logging_term : public nonlinear_elem_term {
  // A single index of size 2, for the two values written by compute.
  multi_index s{2};
  std::string log;
  const multi_index &sizes() const override { return s; }
  void compute(const element_eval_context &ctx, bgeot::base_tensor &t) override {
    log += "c";
    t[0] = 1;
    t[1] = ctx.xreal()[0];
  }
  // Prepare calls leave their part number and compute calls a "c", so the log shows the order of
  // both kinds of call.
  void prepare(const element_eval_context &, size_type part) override { log += std::to_string(part); }
};

TEST_F(MatElem, NonlinearTermIsComputedOncePerPoint) {
  logging_term term;
  pfem p1 = fem("FEM_PK(2,1)");
  term_type_handle t3 = mat_elem_nonlinear(&term, {p1, p1, p1});
  base_tensor t;
  pintegration_method pim = im("IM_TRIANGLE(2)");
  elementary_computation(t3, pim, P1)->compute(t, G, 0);
  const size_type n = pim->approx_part().point_count();
  std::string expected;
  // At each point part 2 is prepared, then part 1, and then the value is computed once. Part 0
  // gets no prepare call.
  for (size_type i = 0; i < n; ++i) expected += "21c";
  EXPECT_EQ(term.log, expected);
  ASSERT_EQ(t.sizes(), (multi_index{1, 1, 2}));
  const double A = area(a, b, c);
  EXPECT_NEAR(t[0], A, 1e-14);
  // The integral of x is the area times the mean of the vertices' abscissas, here 1.425 * 2.8 / 3
  // = 1.33.
  EXPECT_NEAR(t[1], A * (a[0] + b[0] + c[0]) / 3, 1e-14); // the centroid's abscissa
  // The term appears once more with a base factor: still one compute per point.
  term.log.clear();
  elementary_computation(product(t3, elementary_term_base(p1)), pim, P1)->compute(t, G, 0);
  EXPECT_EQ(term.log, expected);
}

struct recording_callback : public mat_elem_integration_callback {
  double scales = 0;
  int points = 0, firsts = 0;
  std::vector<std::size_t> factor_sizes;
  void exec(bgeot::base_tensor &, bool first, scalar_type scale) override {
    scales += scale;
    ++points;
    firsts += first;
    // The sizes are replaced at every call, so those of the last point remain, whereas the scales
    // and the counts add up over the points.
    factor_sizes.clear();
    for (const bgeot::base_tensor *f : factor_tensors) factor_sizes.push_back(f->size());
  }
};

TEST_F(MatElem, CallbackReceivesTheFactorsOfEachPoint) {
  logging_term term;
  pfem p2 = fem("FEM_PK(2,2)");
  term_type_handle type = product(mat_elem_nonlinear(&term, {p2, p2}), elementary_term_grad(p2));
  recording_callback cb;
  base_tensor t;
  pintegration_method pim = im("IM_TRIANGLE(4)");
  elementary_computation(type, pim, P2)->compute(t, G2, 0, &cb);
  EXPECT_EQ(cb.points, int(pim->approx_part().point_count()));
  EXPECT_EQ(cb.firsts, 1);
  // The scale of a point has to carry both its weight and the Jacobian, since the sum over the
  // points is the area of the real triangle.
  EXPECT_NEAR(cb.scales, area(a, b, c), 1e-14);
  // The auxiliary part is left out: the term (2 entries) and the gradients (6 x 1 x 2).
  EXPECT_EQ(cb.factor_sizes, (std::vector<std::size_t>{2, 12}));
}

TEST_F(MatElem, MethodWithoutPointsGivesZero) {
  // One point inside the triangle, none on its faces.
  auto *ai = new approx_integration(bgeot::simplex_of_reference(2));
  // The weight 0.5 is the area of the reference triangle. The points have to be added before
  // freeze, and the method is wrapped after it.
  ai->add_point(pt({1. / 3, 1. / 3}), 0.5);
  ai->freeze();
  pintegration_method pim(new integration_method(ai));
  pfem p1 = fem("FEM_PK(2,1)");
  term_type_handle type = product(elementary_term_grad(p1), elementary_term_base(p1));
  struct setup {
    pgeometric_trans pgt;
    const base_matrix *G;
    bool real;
  };
  for (const setup &s : {setup{P1, &G, false}, setup{P1, &G, true}, setup{P2, &G2, false}}) {
    // The tensor starts with a wrong shape and non-zero values, so the checks pass only if the
    // computation both resizes and clears it although there is no point to visit.
    base_tensor t(multi_index{7});
    std::fill(t.begin(), t.end(), 5.0);
    elementary_computation(type, pim, s.pgt, s.real)->compute_on_face(t, *s.G, 1, 0);
    EXPECT_EQ(t.sizes(), (multi_index{3, 2, 3}));
    for (double x : t) EXPECT_EQ(x, 0.0);
  }
}

TEST_F(MatElem, Errors) {
  pfem p1 = fem("FEM_PK(2,1)");
  logging_term term;
  term_type_handle mass = product(elementary_term_base(p1), elementary_term_base(p1));
  term_type_handle normal = product(elementary_term_unit_normal(), elementary_term_base(p1));
  struct row {
    term_type_handle type;
    const char *method;
    pgeometric_trans pgt;
    const char *message;
  };
  const row construction[] = {
      {mass, "IM_NONE", P1, "Attempt to use IM_NONE integration method in assembly!\n"},
      {mass, "IM_EXACT_SIMPLEX(2)", P2, "Exact integration not allowed in this context"},
      {normal, "IM_EXACT_SIMPLEX(2)", P1, "Exact integration not allowed in this context"},
      {elementary_term_grad_geotrans(false), "IM_EXACT_SIMPLEX(2)", P1,
       "Normals, gradients of geotrans and non linear terms are not compatible with exact integration, use an "
       "approximate method instead"},
      {mat_elem_nonlinear(&term, {p1}), "IM_EXACT_SIMPLEX(2)", P1, "For nonlinear terms you have to use approximated integration"},
      {mass, "IM_TETRAHEDRON(2)", bgeot::simplex_geotrans(3, 1), "dimensions mismatch"},
      {mass, "IM_TRIANGLE(2)", bgeot::simplex_geotrans(3, 1), "dimensions mismatch"},
  };
  for (const row &r : construction) {
    SCOPED_TRACE(r.method);
    pintegration_method pim = im(r.method);
    // The method is created before the objects are counted, since creating it could store objects
    // as well. The count then shows that the refused construction left nothing behind.
    const std::size_t stored = dal::nb_stored_objects();
    EXPECT_EQ(message_of([&] { elementary_computation(r.type, pim, r.pgt); }), r.message);
    EXPECT_EQ(dal::nb_stored_objects(), stored);
  }
  computation_handle pc = elementary_computation(mass, im("IM_TRIANGLE(2)"), P1);
  computation_handle pn = elementary_computation(normal, im("IM_TRIANGLE(2)"), P1);
  base_tensor t(multi_index{3, 3});
  // The value 4 marks the tensor, so that the check after the three failing calls can tell that
  // they wrote nothing into it.
  std::fill(t.begin(), t.end(), 4.0);
  // Two nodes, where the linear transformation of a triangle needs three.
  const base_matrix wrong = nodes({a, b});
  EXPECT_EQ(message_of([&] { pc->compute(t, wrong, 0); }), "dimensions mismatch");
  // A triangle has faces 0 to 2, so 3 is the first number out of range.
  EXPECT_EQ(message_of([&] { pc->compute_on_face(t, G, 3, 0); }), "out of range");
  EXPECT_EQ(message_of([&] { pn->compute(t, G, 0); }), "The unit normal is only defined on faces: use compute_on_face");
  for (double x : t) EXPECT_EQ(x, 4.0);
  // The computation stays usable after its failures.
  pc->compute(t, G, 0);
  EXPECT_NEAR(t[0], area(a, b, c) / 6, 1e-14);
}

TEST_F(MatElem, VeryLargeTensorsWarnAboveTheThreshold) {
  pfem big(new constant_fem(1000)), less(new constant_fem(999));
  // The warning level is global to the process, so it is saved here and put back at the end. The
  // checks in between do not end the test, which lets the restoring line be reached.
  const int level = lavo::warning_level();
  lavo::set_warning_level(2);
  struct row {
    pfem second;
    bool warns;
  };
  // The pair gives 1000 * 1000 = 1,000,000 entries with a warning and 1000 * 999 = 999,000
  // without, which brackets the threshold.
  for (const row &r : {row{big, true}, row{less, false}}) {
    testing::internal::CaptureStderr();
    base_tensor t = computed(product(elementary_term_base(big), elementary_term_base(r.second)), "IM_TRIANGLE(1)", P1, G);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Warning, very large elementary computations.\nBe sure you need to compute this "
                       "elementary matrix.\n(sizes = (1000, ") != std::string::npos,
              r.warns)
        << err;
    EXPECT_NEAR(t[t.size() - 1], area(a, b, c), 1e-12);
  }
  lavo::set_warning_level(level);
}

} // namespace
