// The element catalogue checked against mathematics: every element dual to its dofs on
// the reference element, the names that rewrite into others, the builders' errors and
// size bounds, and the transformation matrices of the elements that are not
// equivalent, on the reference convex and through the context on real convexes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "lavo/lavo_lu.h"
#include "fem/velmor_fem_builders.h"
#include "mesh/bgeot_poly_composite.h"
#include "mesh/bgeot_structured_mesh.h"
#include "fem/velmor_fem_context.h"
#include "fem/velmor_fem_product.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;

// Builds elements by name and checks them through the functions they return. On the reference
// convex, dof_matrix applies each dof to each base function, and the tests compare the result with
// the identity or a triangular pattern. On real convexes, nodes_matrix turns points into G, and
// the transformation matrices, or the functions seen through element_eval_context, are checked
// against dofs worked out here. Normals and tangents take their sign from their product with (pi,
// pi^2, ...), which is where this constant is used. The warning level is shared state that the
// last test changes and puts back.
const double pi = std::acos(-1.0);

// ---------------------------------------------------------------- dofs applied to functions

// The face of the reference convex a node lies on (the first one).
short_type face_of(const virtual_fem &f, const base_node &p) {
  pconvex_ref r = f.reference_convex(0);
  // A node shared by several faces would get the lowest face number. The callers pass nodes of
  // normal dofs, which lie inside one face, so the answer is unique for them.
  for (short_type k = 0; k < r->structure()->nb_faces(); ++k)
    if (std::fabs(r->is_in_face(k, p)) < 1e-10) return k;
  // ADD_FAILURE marks the test as failed without leaving the function, so a usable face number
  // still has to be returned for the caller to index with.
  ADD_FAILURE() << "node on no face";
  return 0;
}

// The reference edge whose midpoint is p, from its lower vertex to the other.
std::vector<double> edge_vector(const virtual_fem &f, const base_node &p) {
  const auto &v = f.reference_convex(0)->points();
  const size_type n = p.size();
  for (size_type k = 0; k < v.size(); ++k)
    for (size_type l = k + 1; l < v.size(); ++l) {
      // d adds up the coordinate distances between the edge midpoint and p. t keeps the length of
      // the edge: for p = (0.5, 0.5) it is (-1, 1), against which the Nedelec function (-y, x)
      // gives 0.5 + 0.5 = 1. A unit vector would give about 0.71 and break the duality.
      double d = 0;
      std::vector<double> t(n);
      for (size_type q = 0; q < n; ++q) {
        d += std::fabs((v[k][q] + v[l][q]) / 2 - p[q]);
        t[q] = v[l][q] - v[k][q];
      }
      if (d < 1e-12) return t;
    }
  ADD_FAILURE() << "node is no edge midpoint";
  return std::vector<double>(n);
}

// V(i, j): dof i of the element applied to its reference function j.
std::vector<std::vector<double>> dof_matrix(const virtual_fem &f) {
  const size_type nd = f.nb_dof(0), nb = f.nb_base_functions(0), Q = f.target_dim(), d = f.dim();
  std::vector<std::vector<double>> V(nd, std::vector<double>(nb));
  base_tensor val, grad, hess;
  for (size_type i = 0; i < nd; ++i) {
    const base_node &p = f.dof_node(0, i);
    // For function j and component q the entries lie at val[j + nb q], grad[j + nb (q + Q a)] and
    // hess[j + nb (q + Q (a + d b))]. The derivative cases below read component 0 alone, since the
    // elements that have such dofs are scalar.
    f.base_value(p, val);
    f.grad_base_value(p, grad);
    f.hess_base_value(p, hess);
    const auto &kinds = f.dof_list()[i]->kinds;
    // The last entry that is not Lagrange decides kind and axis. That is enough for a first
    // derivative, which marks one coordinate, and for normal or edge dofs, which mark all of them
    // alike. A second derivative may mark two, so its axes are collected.
    std::vector<size_type> second;
    int kind = LAGRANGE_DOF;
    size_type axis = 0;
    for (size_type a = 0; a < kinds.size(); ++a)
      if (kinds[a].kind != LAGRANGE_DOF) {
        kind = kinds[a].kind;
        axis = a;
        if (kind == SECOND_DERIVATIVE_DOF) second.push_back(a);
      }
    for (size_type j = 0; j < nb; ++j) {
      double v = 0;
      switch (kind) {
      case LAGRANGE_DOF:
      case BUBBLE_DOF: v = val[j]; break;
      case DERIVATIVE_DOF: v = grad[j + nb * Q * axis]; break;
      case SECOND_DERIVATIVE_DOF: {
        // One marked axis means the pure second derivative, two the mixed one. In the plane, kinds
        // {7, 7} give a = 0 and b = 1, so the entry read is j + nb * Q * 2.
        const size_type a = second[0], b = second.size() > 1 ? second[1] : second[0];
        v = hess[j + nb * Q * (a + d * b)];
        break;
      }
      case NORMAL_DERIVATIVE_DOF: {
        // These reference normals point outwards. The sign convention of real faces plays no part
        // here; it enters through the transformation matrix.
        const auto &nu = f.reference_convex(0)->normals()[face_of(f, p)];
        for (size_type a = 0; a < d; ++a) v += grad[j + nb * Q * a] * nu[a];
        break;
      }
      case NORMAL_COMPONENT_DOF: {
        const auto &nu = f.reference_convex(0)->normals()[face_of(f, p)];
        for (size_type q = 0; q < Q; ++q) v += val[j + nb * q] * nu[q];
        break;
      }
      case EDGE_COMPONENT_DOF: {
        // The circulation along the edge: the component along the edge vector.
        const std::vector<double> t = edge_vector(f, p);
        for (size_type q = 0; q < Q; ++q) v += val[j + nb * q] * t[q];
        break;
      }
      // A kind without a rule fails the test and leaves v at 0, so the rest of the matrix is still
      // filled. An element with a new kind of dof needs a case here.
      default: ADD_FAILURE() << "dof kind " << kind;
      }
      V[i][j] = v;
    }
  }
  return V;
}

// One bubble entry on any coordinate is enough, because a product record keeps the kinds of both
// factors side by side, as in {0, 4}.
bool is_bubble(const virtual_fem &f, size_type i) {
  for (const auto &k : f.dof_list()[i]->kinds)
    if (k.kind == BUBBLE_DOF) return true;
  return false;
}

struct duality_case {
  const char *name;
  double bubble_value; // the value of a bubble function at its own node
};

TEST(FemCatalogue, EveryElementIsDualToItsDofs) {
  // A bubble dof is the value of its own (unnormalised) function; the functions of the
  // other dofs are not asked to vanish at the bubble node.
  const duality_case cases[] = {
      {"FEM_QK(1,3)", 1},
      {"FEM_QK(2,2)", 1},
      {"FEM_QK(3,1)", 1},
      {"FEM_QK(2,0)", 1},
      {"FEM_QK_DISCONTINUOUS(2,1,0.5)", 1},
      {"FEM_QK_DISCONTINUOUS(3,2)", 1},
      {"FEM_PK_PRISM(3,2)", 1},
      {"FEM_PK_PRISM(4,1)", 1},
      {"FEM_PK_PRISM_DISCONTINUOUS(3,1,0.3)", 1},
      {"FEM_PRODUCT(FEM_P1_NONCONFORMING,FEM_PK_GAUSSLOBATTO1D(3))", 1},
      {"FEM_Q2_INCOMPLETE", 1},
      {"FEM_Q2_INCOMPLETE(3)", 1},
      {"FEM_P1_NONCONFORMING", 1},
      {"FEM_P1_BUBBLE_FACE(2)", 1},
      {"FEM_P1_BUBBLE_FACE(4)", 1},
      {"FEM_P1_BUBBLE_FACE_LAG", 1},
      {"FEM_PK_DISCONTINUOUS(2,2)", 1},
      {"FEM_PK_DISCONTINUOUS(3,2,0.25)", 1},
      {"FEM_PK_DISCONTINUOUS(2,0)", 1},
      {"FEM_PK_DISCONTINUOUS(3,3,0.9)", 1},
      {"FEM_PK_WITH_CUBIC_BUBBLE(2,1)", 1. / 27},
      {"FEM_PK_WITH_CUBIC_BUBBLE(3,2)", 1. / 256},
      {"FEM_PK_GAUSSLOBATTO1D(5)", 1},
      {"FEM_PRODUCT(FEM_PK_GAUSSLOBATTO1D(24),FEM_PK_GAUSSLOBATTO1D(1))", 1},
      {"FEM_PRODUCT(FEM_PK_GAUSSLOBATTO1D(1),FEM_PK_GAUSSLOBATTO1D(32))", 1},
      {"FEM_RT0(2)", 1},
      {"FEM_RT0(3)", 1},
      {"FEM_RT0Q(2)", 1},
      {"FEM_RT0Q(3)", 1},
      {"FEM_NEDELEC(2)", 1},
      {"FEM_NEDELEC(3)", 1},
      {"FEM_HERMITE(1)", 1},
      {"FEM_HERMITE(2)", 1},
      {"FEM_HERMITE(3)", 1},
      {"FEM_ARGYRIS", 1},
      {"FEM_MORLEY", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pfem f = fem_from_name(c.name);
    // V.size() serves below as the bound of rows and columns alike, so an element with unequal
    // numbers of dofs and functions has to stop here.
    ASSERT_EQ(f->nb_dof(0), f->nb_base_functions(0));
    const auto V = dof_matrix(*f);
    for (size_type i = 0; i < V.size(); ++i)
      for (size_type j = 0; j < V.size(); ++j) {
        // The exemption works one way only: a bubble function must still vanish at the dofs of the
        // other functions, or adding the bubble would disturb their values.
        if (is_bubble(*f, i) && !is_bubble(*f, j)) continue;
        // In the table, 1/27 is (1-x-y)*x*y at (1/3, 1/3), and 1/256 is (1/4)^4, the counterpart
        // at the centre of the tetrahedron.
        const double expected = i != j ? 0 : is_bubble(*f, i) ? c.bubble_value : 1;
        EXPECT_NEAR(V[i][j], expected, 1e-10) << "dof " << i << ", function " << j;
      }
  }
}

// Hierarchical elements: the functions added at a level vanish at the nodes of the
// levels below and are 1 at their own node, and the dofs still determine every
// function of the space (the value matrix is invertible).
TEST(FemCatalogue, HierarchicalElementsAreTriangularOverTheirLevels) {
  const struct {
    const char *name;
    size_type nb_dof;
  } cases[] = {
      {"FEM_GEN_HIERARCHICAL(FEM_PK(2,1),FEM_PK(2,2))", 6},
      {"FEM_PK_HIERARCHICAL(2,4)", 15},
      {"FEM_PK_HIERARCHICAL(1,6)", 7},
      {"FEM_QK_HIERARCHICAL(2,2)", 9},
      {"FEM_PK_PRISM_HIERARCHICAL(3,2)", 18},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pfem f = fem_from_name(c.name);
    ASSERT_EQ(f->nb_dof(0), c.nb_dof);
    // The dofs are plain values, yet a coarse function need not vanish at an added node: 1 - x - y
    // is 0.5 at (0.5, 0). The element therefore must not report itself as Lagrange.
    EXPECT_FALSE(f->is_lagrange());
    const auto V = dof_matrix(*f);
    base_matrix A(c.nb_dof, c.nb_dof);
    for (size_type i = 0; i < c.nb_dof; ++i)
      for (size_type j = 0; j < c.nb_dof; ++j) {
        A(i, j) = V[i][j];
        // Entry 0 speaks for the whole record, as a product spreads the degree over its entries.
        // Dofs of the coarsest level carry -1, which is below the degree of the levels added on
        // top.
        const int di = f->dof_list()[i]->kinds[0].hierarchical_degree;
        const int dj = f->dof_list()[j]->kinds[0].hierarchical_degree;
        // Nothing is asked of a coarse function at a finer node, nor of two different functions of
        // one level. The determinant below covers what this leaves open, as dependent functions
        // would bring it to 0.
        if (di < dj) {
          EXPECT_NEAR(V[i][j], 0, 1e-12) << "dof " << i << ", function " << j;
        }
        if (i == j) {
          EXPECT_NEAR(V[i][j], 1, 1e-12) << "dof " << i;
        }
      }
    EXPECT_GT(std::fabs(lavo::dense_determinant(A)), 1e-6);
  }
}

TEST(FemCatalogue, GenHierarchicalKeepsTheCoarseDofsFirst) {
  pfem f = fem_from_name("FEM_GEN_HIERARCHICAL(FEM_PK(2,1),FEM_PK(2,2))");
  // Three of the six nodes of the quadratic element coincide with the vertices and are not added a
  // second time, which leaves 3 + 3 dofs. The added ones keep the order they have in the quadratic
  // element.
  const std::vector<base_node> nodes = {pt({0, 0}),   pt({1, 0}),   pt({0, 1}),
                                        pt({0.5, 0}), pt({0, 0.5}), pt({0.5, 0.5})};
  for (size_type i = 0; i < 6; ++i) {
    EXPECT_EQ(f->dof_node(0, i)[0], nodes[i][0]);
    EXPECT_EQ(f->dof_node(0, i)[1], nodes[i][1]);
    // The added dofs carry the coarse degree.
    EXPECT_EQ(f->dof_list()[i]->kinds[0].hierarchical_degree, i < 3 ? -1 : 1);
  }
  EXPECT_EQ(f->estimated_degree(), 2);
}

// Piecewise-linear elements on the triangle split in four, for the hierarchical
// construction of piecewise polynomials: the P1 functions written on every piece
// (coarse), or the hats of the six nodes of the split (fine).
struct split_p1_fem : public fem<bgeot::polynomial_composite> {
  // Adds one dof per node and, for each, one function that is affine on every piece. In the coarse
  // case each piece receives the same polynomial, so the result is an ordinary P1 function stored
  // in four parts; in the fine case the polynomial changes from piece to piece and gives a hat.
  explicit split_p1_fem(bool fine) {
    const bgeot::basic_mesh *m;
    const bgeot::mesh_precomposite *mp;
    // Cutting each edge in 2 gives the four pieces. m supplies the corners of a piece, and mp the
    // pieces that the composite functions are defined on.
    bgeot::structured_mesh_for_convex(bgeot::simplex_of_reference(2), 2, m, mp);
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    is_polynomial_composite_ = is_equivalent_ = true;
    // Both variants are piecewise linear. The different estimates let the test see that the
    // hierarchical element takes over the one of the fine element.
    estimated_degree_ = fine ? 2 : 1;
    // Comes after the reference convex is set and before the first add_dof_node; the other element
    // built by hand below keeps the same order.
    reset_node_structure();
    const std::vector<base_node> nodes =
        fine ? std::vector<base_node>{pt({0, 0}), pt({0.5, 0}), pt({1, 0}), pt({0, 0.5}), pt({0.5, 0.5}), pt({0, 1})}
             : std::vector<base_node>{pt({0, 0}), pt({1, 0}), pt({0, 1})};
    for (const base_node &p : nodes) {
      add_dof_node(lagrange_dof_description(2), p);
      bgeot::polynomial_composite f(*mp, false);
      for (size_type ic = 0; ic < mp->nb_convex(); ++ic) {
        // The barycentric coordinate of p in the piece (or of the whole triangle).
        const std::vector<base_node> v = fine ? m->points_of_convex(ic) : nodes;
        // The coefficients belong to 1, x and y. If p is no corner of the piece, the loop below
        // leaves l at zero, and this is what makes a hat vanish away from its node.
        base_poly l(2, 1);
        for (size_type a = 0; a < 3; ++a) {
          if (std::fabs(v[a][0] - p[0]) + std::fabs(v[a][1] - p[1]) > 1e-12) continue;
          const base_node &b = v[(a + 1) % 3], &c = v[(a + 2) % 3];
          // l is the cross product of x - b and c - b divided by its value at corner a, so it is 1
          // at a and 0 at b and c. The sign of det cancels, so the corners may run either way
          // round. For a = (1, 0), b = (0, 1), c = (0, 0): det = -1 and l = (0, 1, 0), which is
          // the function x.
          const double det = (v[a][0] - b[0]) * (c[1] - b[1]) - (v[a][1] - b[1]) * (c[0] - b[0]);
          l[0] = (-b[0] * (c[1] - b[1]) + b[1] * (c[0] - b[0])) / det;
          l[1] = (c[1] - b[1]) / det;
          l[2] = -(c[0] - b[0]) / det;
        }
        f.set_poly_of_subelt(ic, l);
      }
      base_.push_back(f);
    }
  }
};

TEST(FemCatalogue, HierarchicalPiecewisePolynomials) {
  const split_p1_fem coarse(false), fine(true);
  // The fine functions are taken only at nodes the coarse element lacks. Of the six hats the three
  // at the vertices drop out, which leaves 3 + 3 = 6 dofs.
  const thierach_femi_comp h(coarse, fine);
  ASSERT_EQ(h.nb_dof(0), 6u);
  EXPECT_EQ(h.hierarchical_level(), 1);
  EXPECT_EQ(h.estimated_degree(), 2);
  EXPECT_FALSE(h.is_lagrange());
  const base_node added[] = {pt({0.5, 0}), pt({0, 0.5}), pt({0.5, 0.5})};
  // Composite elements mark the added dofs by level, where the construction from polynomials marks
  // them by degree.
  for (size_type i = 3; i < 6; ++i) {
    EXPECT_EQ(h.dof_list()[i]->kinds[0].hierarchical_level, 1);
    EXPECT_EQ(h.dof_node(0, i)[0], added[i - 3][0]);
    EXPECT_EQ(h.dof_node(0, i)[1], added[i - 3][1]);
  }
  // The coarse functions first, then the hats of the added nodes.
  base_tensor t;
  // The coarse values are 1 - x - y = 0.25, x = 0.5 and y = 0.25. The point lies halfway along the
  // inner edge from (0.5, 0) to (0.5, 0.5), so the hats of these two nodes give 0.5 each and the
  // hat of (0, 0.5) gives 0. Both pieces that meet there agree on the values.
  h.base_value(pt({0.5, 0.25}), t);
  const double expected[] = {0.25, 0.5, 0.25, 0.5, 0, 0.5};
  for (size_type i = 0; i < 6; ++i) EXPECT_NEAR(t[i], expected[i], 1e-14) << i;
}

// A scalar element whose one function has two components, declared equivalent: the
// product refuses it in either position.
struct vector_segment_fem : public fem<base_poly> {
  // A vector element such as FEM_RT0(2) paired with a scalar one is refused for not being
  // equivalent. This element claims to be equivalent, so the product gets as far as comparing the
  // target dimensions.
  vector_segment_fem() {
    reference_convex_ = bgeot::simplex_of_reference(1);
    is_equivalent_ = is_polynomial_ = true;
    target_dim_ = 2;
    reset_node_structure();
    add_dof_node(lagrange_dof_description(1), pt({0.5}));
    // One dof asks for one function, and with two components that takes two polynomials: the
    // constant 1 and a linear one.
    base_ = {constant_one_polynomial(1), base_poly(1, 1, 0)};
  }
};

TEST(FemCatalogue, ProductOfAVectorFactor) {
  const pfem v(new vector_segment_fem()), p = fem_from_name("FEM_PK(1,1)");
  EXPECT_EQ(message_of([&] { tproduct_femi(v, p); }), "dimensions mismatch");
  EXPECT_EQ(message_of([&] { tproduct_femi(p, v); }), "dimensions mismatch");
}

// Products evaluate through their factors; the result must be the derivatives of the
// expanded polynomials they keep as their written form.
TEST(FemCatalogue, ProductsEvaluateAsTheirExpandedPolynomials) {
  for (const char *name : {"FEM_QK(2,2)", "FEM_PK_PRISM(3,2)", "FEM_PRODUCT(FEM_PK_GAUSSLOBATTO1D(3),FEM_PK(2,1))",
                           "FEM_QK(3,1)", "FEM_Q2_INCOMPLETE"}) {
    SCOPED_TRACE(name);
    pfem f = fem_from_name(name);
    // The cast is to a reference, so an element that keeps no expanded polynomials throws here
    // instead of handing on a null pointer.
    const auto &polys = dynamic_cast<const poly_fem &>(*f).base_functions();
    const size_type R = size_type(polys.size());
    const short_type d = f->dim();
    // The coordinates differ from one another, so a tensor with two axes swapped would give other
    // numbers.
    const base_node x = d == 2 ? pt({0.3, 0.6}) : pt({0.2, 0.35, 0.7});
    base_tensor v, g, h;
    f->base_value(x, v);
    f->grad_base_value(x, g);
    f->hess_base_value(x, h);
    // The sizes run over function, target component and the two axes. With the single component of
    // a scalar element, an entry lies at r + R * (a + d * b), as read below.
    ASSERT_EQ(h.sizes(), (bgeot::multi_index{std::uint16_t(R), 1, d, d}));
    for (size_type r = 0; r < R; ++r) {
      EXPECT_NEAR(v[r], polys[r].eval(x.begin()), 1e-13);
      for (short_type a = 0; a < d; ++a) {
        // derivative works in place, so each order needs its own copy. pab starts from pa and so
        // holds the derivative along a and then b.
        base_poly pa = polys[r];
        pa.derivative(a);
        EXPECT_NEAR(g[r + R * a], pa.eval(x.begin()), 1e-12) << r << " " << a;
        for (short_type b = 0; b < d; ++b) {
          base_poly pab = pa;
          pab.derivative(b);
          EXPECT_NEAR(h[r + R * (a + d * b)], pab.eval(x.begin()), 1e-11) << r << " " << a << " " << b;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- characteristics

TEST(FemCatalogue, Characteristics) {
  // The counts follow from where the dofs sit: FEM_QK(3,2) has 3^3 = 27, FEM_HERMITE(2) has 3 at
  // each of 3 vertices and one more, FEM_HERMITE(3) has 4 * 4 + 4 = 20, FEM_ARGYRIS has 3 * 6 + 3
  // = 21. A product adds the degrees of its factors, so FEM_QK(3,2) reports 3 * 2 = 6.
  const struct {
    const char *name;
    size_type nb_dof;
    int target_dim, dim, degree;
    bool equivalent, lagrange;
  } cases[] = {
      {"FEM_PRODUCT(FEM_PK(1,1),FEM_PK(1,1))", 4, 1, 2, 2, true, true},
      {"FEM_PRODUCT(FEM_PK(2,1),FEM_PK(1,1))", 6, 1, 3, 2, true, true},
      {"FEM_QK(3,2)", 27, 1, 3, 6, true, true},
      {"FEM_Q2_INCOMPLETE(3)", 20, 1, 3, 2, true, true},
      {"FEM_P1_NONCONFORMING", 3, 1, 2, 1, true, true},
      {"FEM_P1_BUBBLE_FACE(3)", 5, 1, 3, 2, true, false},
      {"FEM_P1_BUBBLE_FACE_LAG", 4, 1, 2, 2, true, true},
      {"FEM_PK_WITH_CUBIC_BUBBLE(2,1)", 4, 1, 2, 3, true, false},
      {"FEM_PK_WITH_CUBIC_BUBBLE(3,2)", 11, 1, 3, 4, true, false},
      {"FEM_PK_DISCONTINUOUS(2,1,0.5)", 3, 1, 2, 1, true, true},
      {"FEM_PK_GAUSSLOBATTO1D(32)", 33, 1, 1, 32, true, true},
      {"FEM_RT0(3)", 4, 3, 3, 1, false, false},
      {"FEM_RT0Q(2)", 4, 2, 2, 1, false, false},
      {"FEM_NEDELEC(3)", 6, 3, 3, 1, false, false},
      {"FEM_HERMITE(2)", 10, 1, 2, 3, false, false},
      {"FEM_HERMITE(3)", 20, 1, 3, 3, false, false},
      {"FEM_ARGYRIS", 21, 1, 2, 5, false, false},
      {"FEM_MORLEY", 6, 1, 2, 2, false, false},
  };
  // The two flags are independent questions. Elements with a bubble dof are equivalent but not
  // Lagrange, while those with derivative, normal or edge dofs are neither, because they need a
  // transformation matrix on a real convex.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pfem f = fem_from_name(c.name);
    EXPECT_EQ(f->nb_dof(0), c.nb_dof);
    EXPECT_EQ(f->target_dim(), c.target_dim);
    EXPECT_EQ(f->dim(), c.dim);
    EXPECT_EQ(f->estimated_degree(), c.degree);
    EXPECT_EQ(f->is_equivalent(), c.equivalent);
    EXPECT_EQ(f->is_lagrange(), c.lagrange);
    EXPECT_TRUE(f->is_polynomial());
  }
  // Elements with dofs on face normals and elements with dofs on edge tangents transform their
  // components differently. VectorElementsOnRealConvexes relies on this value to choose between
  // normal and tangent.
  EXPECT_EQ(fem_from_name("FEM_RT0(2)")->component_transform(), PRIMAL_TRANSFORM);
  EXPECT_EQ(fem_from_name("FEM_RT0Q(2)")->component_transform(), PRIMAL_TRANSFORM);
  EXPECT_EQ(fem_from_name("FEM_NEDELEC(2)")->component_transform(), DUAL_TRANSFORM);
}

// ---------------------------------------------------------------- names

TEST(FemCatalogue, RewrittenNamesGiveTheSameElement) {
  // A rewrite takes off one dimension or one level at a time: FEM_QK(3,2) becomes FEM_QK(2,2)
  // times FEM_PK(1,2), and the hierarchical element of degree 4 is built on degree 2, that of
  // degree 6 on degree 3.
  const struct {
    const char *name, *same_as;
  } cases[] = {
      {"FEM_QK(1,3)", "FEM_PK(1,3)"},
      {"FEM_QK(2,1)", "FEM_PRODUCT(FEM_QK(1,1),FEM_PK(1,1))"},
      {"FEM_QK(3,2)", "FEM_PRODUCT(FEM_QK(2,2),FEM_PK(1,2))"},
      {"FEM_QK_DISCONTINUOUS(2,1,0.5)",
       "FEM_PRODUCT(FEM_QK_DISCONTINUOUS(1,1,0.5),FEM_PK_DISCONTINUOUS(1,1,0.5))"},
      {"FEM_QK_DISCONTINUOUS(2,1)", "FEM_PRODUCT(FEM_QK_DISCONTINUOUS(1,1),FEM_PK_DISCONTINUOUS(1,1))"},
      {"FEM_PK_PRISM(3,2)", "FEM_PRODUCT(FEM_PK(2,2),FEM_PK(1,2))"},
      {"FEM_PK_PRISM(2,1)", "FEM_QK(2,1)"},
      {"FEM_PK_PRISM_DISCONTINUOUS(3,1,0.25)",
       "FEM_PRODUCT(FEM_PK_DISCONTINUOUS(2,1,0.25),FEM_PK_DISCONTINUOUS(1,1,0.25))"},
      {"FEM_PK_PRISM_DISCONTINUOUS(2,2)", "FEM_QK_DISCONTINUOUS(2,2)"},
      {"FEM_PK_HIERARCHICAL(2,1)", "FEM_PK(2,1)"},
      {"FEM_PK_HIERARCHICAL(2,4)", "FEM_GEN_HIERARCHICAL(FEM_PK_HIERARCHICAL(2,2),FEM_PK(2,4))"},
      {"FEM_PK_HIERARCHICAL(1,6)", "FEM_GEN_HIERARCHICAL(FEM_PK_HIERARCHICAL(1,3),FEM_PK(1,6))"},
      {"FEM_QK_HIERARCHICAL(1,3)", "FEM_PK_HIERARCHICAL(1,3)"},
      {"FEM_QK_HIERARCHICAL(3,2)", "FEM_PRODUCT(FEM_QK_HIERARCHICAL(2,2),FEM_PK_HIERARCHICAL(1,2))"},
      {"FEM_PK_PRISM_HIERARCHICAL(2,3)", "FEM_QK_HIERARCHICAL(2,3)"},
      {"FEM_PK_PRISM_HIERARCHICAL(3,2)", "FEM_PRODUCT(FEM_PK_HIERARCHICAL(2,2),FEM_PK_HIERARCHICAL(1,2))"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers are compared, so both names have to reach the one stored element; a second
    // element with equal content would fail.
    EXPECT_EQ(fem_from_name(c.name), fem_from_name(c.same_as));
  }
  // Names of one builder that differ only in their parameters' spelling or defaults:
  // elements of their own, with the same content.
  const struct {
    const char *name, *same_as;
  } equal_content[] = {
      {"FEM_Q2_INCOMPLETE", "FEM_Q2_INCOMPLETE(2)"},
      {"FEM_Q2_INCOMPLETE(2.4)", "FEM_Q2_INCOMPLETE(2)"},
      {"FEM_PK_GAUSSLOBATTO1D(2.5)", "FEM_PK_GAUSSLOBATTO1D(2)"},
      {"FEM_HERMITE(2.5)", "FEM_HERMITE(2)"},
      {"FEM_PK_DISCONTINUOUS(2,1,0)", "FEM_PK_DISCONTINUOUS(2,1)"},
  };
  // These names stay apart as elements, so their content is compared instead. The dof lists can be
  // compared entry by entry as pointers, since equal descriptions are interned.
  for (const auto &c : equal_content) {
    SCOPED_TRACE(c.name);
    pfem a = fem_from_name(c.name), b = fem_from_name(c.same_as);
    ASSERT_EQ(a->nb_dof(0), b->nb_dof(0));
    EXPECT_EQ(a->dof_list(), b->dof_list());
    base_tensor ta, tb;
    // The elements of this table have dimension one or two, so two evaluation points cover them.
    const base_node x = a->dim() == 1 ? pt({0.3}) : pt({0.3, 0.2});
    a->base_value(x, ta);
    b->base_value(x, tb);
    // Values are compared exactly: 2.4 or 2.5 has to lead to the same computation as 2, not to a
    // nearby one.
    EXPECT_EQ(std::vector<double>(ta.begin(), ta.end()), std::vector<double>(tb.begin(), tb.end()));
    for (size_type i = 0; i < a->nb_dof(0); ++i) EXPECT_EQ(a->dof_node(0, i)[0], b->dof_node(0, i)[0]);
  }
  // A rewritten name never replaces the shorter stored one.
  EXPECT_EQ(fem_name(fem_from_name("FEM_QK(1,2)")), "FEM_PK(1,2)");
}

TEST(FemCatalogue, ClassicalLagrangeElementsOfEveryShape) {
  // The transformation supplies the shape and the second argument the degree: GT_QK(2,1) is of
  // degree 1 and still yields FEM_QK(2,2) when degree 2 is asked for.
  const struct {
    const char *gt, *fem;
  } cases[] = {
      {"GT_QK(2,1)", "FEM_QK(2,2)"},
      {"GT_QK(3,1)", "FEM_QK(3,2)"},
      {"GT_PRISM(3,1)", "FEM_PK_PRISM(3,2)"},
      {"GT_PK(2,2)", "FEM_PK(2,2)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gt);
    EXPECT_EQ(classical_lagrange_fem(bgeot::geotrans_from_name(c.gt), 2), fem_from_name(c.fem));
  }
  EXPECT_EQ(classical_discontinuous_lagrange_fem(bgeot::geotrans_from_name("GT_QK(2,1)"), 1, 0.5),
            fem_from_name("FEM_QK_DISCONTINUOUS(2,1,0.5)"));
}

TEST(FemCatalogue, BuilderErrors) {
  // Some rows fix which check comes first. FEM_QK_DISCONTINUOUS(0,1,-0.1) has both a bad dimension
  // and a bad alpha, and the message about alpha wins. An alpha of exactly 1 passes that check and
  // is refused afterwards with "Bad parameters", the message FEM_PK_DISCONTINUOUS(2,1,1) gives as
  // well.
  const struct {
    const char *name, *message;
  } cases[] = {
      // products and hierarchical elements
      {"FEM_PRODUCT(FEM_RT0(2),FEM_PK(1,1))", "Product of non equivalent elements not available, sorry."},
      {"FEM_PRODUCT(FEM_PK(1,1),FEM_NEDELEC(2))", "Product of non equivalent elements not available, sorry."},
      {"FEM_PRODUCT(FEM_RT0(2),FEM_NEDELEC(2))", "dimensions mismatch"},
      {"FEM_PRODUCT(FEM_PK(1,1),2)", "Bad type of parameters"},
      {"FEM_PRODUCT(FEM_PK(1,1))", "Bad number of parameters : 1 should be 2."},
      {"FEM_GEN_HIERARCHICAL(FEM_PK(2,1),FEM_QK(2,2))", "Incompatible elements."},
      {"FEM_GEN_HIERARCHICAL(FEM_PK(2,1),FEM_RT0(2))", "dimensions mismatch."},
      {"FEM_GEN_HIERARCHICAL(FEM_HERMITE(2),FEM_PK(2,2))", "Sorry, no hierachical construction for non tau-equivalent fems."},
      {"FEM_GEN_HIERARCHICAL(FEM_PK(2,1),1)", "Bad type of parameters"},
      {"FEM_PK_HIERARCHICAL(0,2)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL(2,0)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL(2,151)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL(2,1.5)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL(2,2.005)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL(FEM_PK(1,1),2)", "Bad type of parameters"},
      {"FEM_QK_HIERARCHICAL(2)", "Bad number of parameters : 1 should be 2."},
      {"FEM_PK_PRISM_HIERARCHICAL(1,2)", "Bad parameters"},
      {"FEM_PK_PRISM_HIERARCHICAL(3,0)", "Bad parameters"},
      {"FEM_PK_PRISM_HIERARCHICAL(2,0)", "Bad parameters"},
      // parallelepipeds and prisms
      {"FEM_QK(0,1)", "Bad parameters"},
      {"FEM_QK(100,1)", "Bad parameters"},
      {"FEM_QK(2,151)", "Bad parameters"},
      {"FEM_QK(2,1.5)", "Bad parameters"},
      {"FEM_QK(2,1,0.5)", "Bad number of parameters : 3 should be 2."},
      {"FEM_QK_DISCONTINUOUS(2,1,0.5,0)", "Bad number of parameters : 4 should be 2."},
      {"FEM_QK_DISCONTINUOUS(2,1,1.5)", "Bad value for alpha: 1.5"},
      {"FEM_QK_DISCONTINUOUS(0,1,-0.1)", "Bad value for alpha: -0.1"},
      {"FEM_QK_DISCONTINUOUS(2,1,1)", "Bad parameters"},
      {"FEM_QK(FEM_PK(1,1),1)", "Bad type of parameters"},
      {"FEM_PK_PRISM(1,1)", "Bad parameters"},
      {"FEM_PK_PRISM(3)", "Bad number of parameters : 1 should be 2."},
      {"FEM_PK_PRISM_DISCONTINUOUS(3,1,2)", "Bad value for alpha: 2"},
      {"FEM_PK_PRISM_DISCONTINUOUS(1,1)", "Bad parameters"},
      {"FEM_PK_PRISM_DISCONTINUOUS(3)", "Bad number of parameters : 1 should be 2."},
      {"FEM_Q2_INCOMPLETE(4)", "Bad parameter, expected value 2 or 3"},
      {"FEM_Q2_INCOMPLETE(2,3)", "Bad number of parameters"},
      {"FEM_Q2_INCOMPLETE(FEM_PK(1,1))", "Bad type of parameters"},
      // nonconforming, bubbles, discontinuous
      {"FEM_P1_NONCONFORMING(1)", "Bad number of parameters "},
      {"FEM_P1_BUBBLE_FACE(1)", "Bad parameter"},
      {"FEM_P1_BUBBLE_FACE(100)", "Bad parameter"},
      {"FEM_P1_BUBBLE_FACE(2.5)", "Bad parameter"},
      {"FEM_P1_BUBBLE_FACE", "Bad number of parameters : 0 should be 1."},
      {"FEM_P1_BUBBLE_FACE_LAG(2)", "Bad number of parameters"},
      {"FEM_PK_DISCONTINUOUS(2,1,1)", "Bad parameters"},
      {"FEM_PK_DISCONTINUOUS(2,1,-0.1)", "Bad parameters"},
      {"FEM_PK_DISCONTINUOUS(2,-1)", "Bad parameters"},
      {"FEM_PK_DISCONTINUOUS(2)", "Bad number of parameters : 1 should be 2 or 3."},
      {"FEM_PK_WITH_CUBIC_BUBBLE(2,3)", "dimensions mismatch"},
      {"FEM_PK_WITH_CUBIC_BUBBLE(2.5,1)", "Bad parameters"},
      {"FEM_PK_WITH_CUBIC_BUBBLE(2,1,1)", "Bad number of parameters : 3 should be 2."},
      {"FEM_PK_GAUSSLOBATTO1D(0)", "try another degree"},
      {"FEM_PK_GAUSSLOBATTO1D(15)", "try another degree"},
      {"FEM_PK_GAUSSLOBATTO1D(20)", "try another degree"},
      {"FEM_PK_GAUSSLOBATTO1D(33)", "try another degree"},
      {"FEM_PK_GAUSSLOBATTO1D(-1)", "try another degree"},
      {"FEM_PK_GAUSSLOBATTO1D", "Bad number of parameters : 0 should be 1."},
      // vector elements
      {"FEM_RT0(1)", "Bad parameter"},
      {"FEM_RT0Q(2.5)", "Bad parameter"},
      {"FEM_NEDELEC(1)", "Bad parameter"},
      {"FEM_RT0", "Bad number of parameters : 0 should be 1."},
      {"FEM_NEDELEC(FEM_PK(1,1))", "Bad type of parameters"},
      // derivative dofs
      {"FEM_HERMITE(4)", "Sorry, Hermite element in dimension 4 not available"},
      {"FEM_HERMITE(0)", "Sorry, Hermite element in dimension 0 not available"},
      {"FEM_HERMITE(1,2)", "Bad number of parameters : 2 should be 1."},
      {"FEM_ARGYRIS(1)", "Bad number of parameters"},
      {"FEM_MORLEY(2)", "Bad number of parameters"},
  };
  // The whole text has to match, unusual spellings and the trailing blank of "Bad number of
  // parameters " included, so rewording a message in a builder means changing its rows here.
  for (const auto &c : cases) EXPECT_EQ(message_of([&] { fem_from_name(c.name); }), c.message) << c.name;
}

// Elements whose polynomials would not fit the coefficient bound, and Lagrange degrees
// beyond the cap whatever the name they are reached through, are refused.
TEST(FemCatalogue, SizeBounds) {
  // Degree 14 is refused under five names, which shows that a rewritten name does not get round
  // the cap of the element it leads to. Gauss-Lobatto elements follow their own list of degrees
  // instead, which goes up to 32.
  const struct {
    const char *name, *message;
  } cases[] = {
      {"FEM_QK(9,1)", "Bad parameters"},
      {"FEM_QK(2,14)", "Bad parameters"},
      {"FEM_QK_DISCONTINUOUS(2,14)", "Bad parameters"},
      {"FEM_PK_PRISM(3,14)", "Bad parameters"},
      {"FEM_PK_DISCONTINUOUS(2,14)", "Bad parameters"},
      {"FEM_PK_DISCONTINUOUS(40,3)", "Bad parameters"},
      {"FEM_PK_HIERARCHICAL(1,14)", "Bad parameters"},
      {"FEM_PK_WITH_CUBIC_BUBBLE(20,1)", "Bad parameters"},
      {"FEM_P1_BUBBLE_FACE(13)", "Bad parameter"},
      {"FEM_NEDELEC(70)", "Bad parameter"},
      {"FEM_RT0Q(16)", "Bad parameter"},
      {"FEM_PRODUCT(FEM_QK(4,3),FEM_QK(4,3))", "Bad parameters"},
  };
  for (const auto &c : cases) EXPECT_EQ(message_of([&] { fem_from_name(c.name); }), c.message) << c.name;
  // The largest accepted neighbours of two refused rows: dimension 12 where 13 fails, with 13
  // vertices and one bubble making 14 dofs, and degree 13 where 14 fails, with 14 * 14 = 196 dofs.
  EXPECT_EQ(fem_from_name("FEM_P1_BUBBLE_FACE(12)")->nb_dof(0), 14u);
  EXPECT_EQ(fem_from_name("FEM_QK(2,13)")->nb_dof(0), 196u);
}

// ---------------------------------------------------------------- functions and nodes

double eval_text(const std::string &text, const base_node &x) {
  // The number of variables is taken from the size of x, so the point must already be cut to the
  // dimension of the element. The text is parsed again on each call.
  return polynomial_from_text(short_type(x.size()), text).eval(x.begin());
}

TEST(FemCatalogue, FunctionsAndNodesOfTheTables) {
  // i numbers both the dof and its function. For FEM_PK_DISCONTINUOUS(2,1,0.5) the nodes move
  // halfway to the centre (1/3, 1/3): vertex (0, 0) goes to (1/6, 1/6), where 5/3 - 2*x - 2*y is
  // 1, and vertex (0, 1) goes to (1/6, 2/3).
  const struct {
    const char *name;
    size_type i;
    const char *function;
    base_node node;
  } cases[] = {
      {"FEM_PRODUCT(FEM_PK(1,1),FEM_PK(1,1))", 0, "(1-x)*(1-y)", pt({0, 0})},
      {"FEM_PRODUCT(FEM_PK(1,1),FEM_PK(1,1))", 1, "x*(1-y)", pt({1, 0})},
      {"FEM_PRODUCT(FEM_PK(1,1),FEM_PK(1,1))", 2, "(1-x)*y", pt({0, 1})},
      {"FEM_PRODUCT(FEM_PK(1,1),FEM_PK(1,1))", 3, "x*y", pt({1, 1})},
      {"FEM_PRODUCT(FEM_PK(2,1),FEM_PK(1,1))", 4, "x*z", pt({1, 0, 1})},
      {"FEM_QK(3,2)", 5, "x*(2*x-1)*4*y*(1-y)*(1-z)*(1-2*z)", pt({1, 0.5, 0})},
      {"FEM_PK_DISCONTINUOUS(2,1,0.5)", 0, "5/3 - 2*x - 2*y", pt({1. / 6, 1. / 6})},
      {"FEM_PK_DISCONTINUOUS(2,1,0.5)", 2, "-1/3 + 2*y", pt({1. / 6, 2. / 3})},
      {"FEM_P1_BUBBLE_FACE(2)", 3, "4*x*y", pt({0.5, 0.5})},
      {"FEM_P1_BUBBLE_FACE(3)", 4, "8*x*y*z", pt({0.5, 0.5, 0.5})},
      {"FEM_PK_WITH_CUBIC_BUBBLE(2,1)", 3, "(1-x-y)*x*y", pt({1. / 3, 1. / 3})},
      {"FEM_PK_GAUSSLOBATTO1D(2)", 0, "1 - 3*x + 2*x^2", pt({0})},
      {"FEM_PK_GAUSSLOBATTO1D(2)", 1, "4*x - 4*x^2", pt({0.5})},
      {"FEM_PK_GAUSSLOBATTO1D(3)", 0, "1 - 6*x + 10*x^2 - 5*x^3", pt({0})},
      {"FEM_PK_GAUSSLOBATTO1D(3)", 3, "x - 5*x^2 + 5*x^3", pt({1})},
      {"FEM_PK_GAUSSLOBATTO1D(4)", 1, "0", pt({(1 - std::sqrt(3. / 7)) / 2})},
      {"FEM_PK_GAUSSLOBATTO1D(4)", 3, "0", pt({(1 + std::sqrt(3. / 7)) / 2})},
      {"FEM_RT0(2)", 0, "", pt({0.5, 0.5})},
      {"FEM_RT0Q(2)", 0, "", pt({1, 0.5})},
      {"FEM_RT0Q(2)", 3, "", pt({0.5, 0})},
      {"FEM_NEDELEC(2)", 2, "", pt({0.5, 0.5})},
  };
  // Three coordinates serve all dimensions, as each element takes the first ones it needs. A probe
  // may lie outside the reference convex, since two equal polynomials agree everywhere.
  const std::vector<base_node> probes = {pt({0.1, 0.2, 0.3}), pt({0.7, 0.05, 0.15}), pt({0.33, 0.41, 0.9})};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.i));
    pfem f = fem_from_name(c.name);
    for (size_type k = 0; k < c.node.size(); ++k) EXPECT_NEAR(f->dof_node(0, c.i)[k], c.node[k], 1e-15);
    // An empty text marks a vector element, whose functions the next test checks, and "0" a row
    // that gives only a node. Neither is a formula to compare with.
    if (!*c.function || std::string(c.function) == "0") continue;
    base_tensor t;
    for (base_node p : probes) {
      base_node x(f->dim());
      for (size_type k = 0; k < x.size(); ++k) x[k] = p[k];
      f->base_value(x, t);
      EXPECT_NEAR(t[c.i], eval_text(c.function, x), 1e-13);
    }
  }
}

TEST(FemCatalogue, VectorFunctionsOfTheTables) {
  // With nb = 3 and two components, function 0 of FEM_RT0(2) is made of entries 0 and 3,
  // (sqrt(2)*x, sqrt(2)*y). At (0.5, 0.5) its product with the normal (1, 1)/sqrt(2) is 1, as its
  // dof requires.
  const struct {
    const char *name;
    std::vector<const char *> components; // component q of function i at [i + nb q]
  } cases[] = {
      {"FEM_RT0(2)", {"sqrt(2)*x", "x - 1", "x", "sqrt(2)*y", "y", "y - 1"}},
      {"FEM_RT0Q(2)", {"x", "x - 1", "0", "0", "0", "0", "y", "y - 1"}},
      {"FEM_NEDELEC(2)", {"1 - y", "y", "-y", "x", "1 - x", "x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pfem f = fem_from_name(c.name);
    base_tensor t;
    for (const base_node &x : {pt({0.2, 0.3}), pt({0.6, 0.1})}) {
      f->base_value(x, t);
      // The loop indexes the expected texts by the size of the tensor, so a mismatch has to end
      // the test before that.
      ASSERT_EQ(t.size(), c.components.size());
      for (size_type k = 0; k < t.size(); ++k) EXPECT_NEAR(t[k], eval_text(c.components[k], x), 1e-14) << k;
    }
  }
}

TEST(FemCatalogue, PartitionsOfUnity) {
  // Functions that are dual to point values sum to the interpolant of the constant 1. The sum is
  // therefore 1 at every point just when the space contains the constants, not only at the nodes,
  // where duality alone already gives it.
  for (const char *name : {"FEM_Q2_INCOMPLETE", "FEM_Q2_INCOMPLETE(3)", "FEM_P1_NONCONFORMING",
                           "FEM_P1_BUBBLE_FACE_LAG", "FEM_QK(3,2)", "FEM_PK_PRISM(3,3)"}) {
    SCOPED_TRACE(name);
    pfem f = fem_from_name(name);
    base_tensor t;
    for (const base_node &p : {pt({0.1, 0.2, 0.3}), pt({0.45, 0.05, 0.8})}) {
      base_node x(f->dim());
      for (size_type k = 0; k < x.size(); ++k) x[k] = p[k];
      f->base_value(x, t);
      double s = 0;
      for (double v : t) s += v;
      EXPECT_NEAR(s, 1, 1e-13);
    }
  }
}

TEST(FemCatalogue, DofDescriptionsOfTheVariants) {
  // Descriptions are interned, so comparing pointers checks kinds and flags in one step. The
  // product element in the second check is asked only for the flag it must inherit from its
  // factors.
  pfem d = fem_from_name("FEM_PK_DISCONTINUOUS(2,1)");
  for (dof_description_ref r : d->dof_list()) EXPECT_EQ(r, discontinuous_lagrange_dof_description(2));
  pfem q = fem_from_name("FEM_QK_DISCONTINUOUS(2,1)");
  for (dof_description_ref r : q->dof_list()) EXPECT_FALSE(r->linkable);
  pfem b = fem_from_name("FEM_P1_BUBBLE_FACE(2)");
  EXPECT_EQ(b->dof_list()[3], bubble_dof_description(2));
  pfem rt = fem_from_name("FEM_RT0Q(3)");
  for (dof_description_ref r : rt->dof_list()) EXPECT_EQ(r, normal_component_dof_description(3));
  pfem ned = fem_from_name("FEM_NEDELEC(3)");
  for (dof_description_ref r : ned->dof_list()) EXPECT_EQ(r, edge_component_dof_description(3));
  // Each vertex of the Argyris element has 6 dofs, so 10 = 6 + 4 is the mixed second derivative at
  // the second vertex, and 19 = 18 + 1 the normal derivative on the second edge.
  pfem arg = fem_from_name("FEM_ARGYRIS");
  EXPECT_EQ(arg->dof_list()[10], second_derivative_dof_description(1, 0));
  EXPECT_EQ(arg->dof_list()[19], normal_derivative_dof_description());
}

// ---------------------------------------------------------------- Gauss-Lobatto

// The nodes are the roots of the derivative of the Legendre polynomial, and the
// functions stay Lagrange at every supported degree, the high ones included.
TEST(FemCatalogue, GaussLobattoElementAtEveryDegree) {
  // Degrees 1 to 14, 16, 24 and 32 are available; BuilderErrors checks that 15, 20 and 33 are
  // refused. A degree added to the element belongs in this list too.
  for (unsigned k : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 24u, 32u}) {
    SCOPED_TRACE(k);
    pfem f = fem_from_name("FEM_PK_GAUSSLOBATTO1D(" + std::to_string(k) + ")");
    ASSERT_EQ(f->nb_dof(0), k + 1);
    base_tensor val, grad, hess;
    for (size_type r = 0; r <= k; ++r) {
      const double x = f->dof_node(0, r)[0];
      // r is unsigned, so r - 1 would wrap around at the first node.
      if (r > 0) {
        EXPECT_GT(x, f->dof_node(0, r - 1)[0]);
      }
      EXPECT_NEAR(x, 1 - f->dof_node(0, k - r)[0], 1e-16);
      // The end nodes are left out because t is -1 or 1 there and the formula would divide by 0.
      if (r > 0 && r < k) {
        // P_k'(t) = k (t P_k - P_(k-1)) / (t^2 - 1) vanishes at t = 2x - 1.
        const double t = 2 * x - 1;
        // The loop applies m P_m = (2m - 1) t P_(m-1) - (m - 1) P_(m-2) and leaves P_k in p1 and
        // P_(k-1) in p0. For k = 2 the middle node has t = 0, so p0 = 0, p1 = -0.5 and the
        // derivative is 0. The tolerance grows with k * k because P_k' does, reaching k (k + 1) /
        // 2 at t = 1.
        double p0 = 1, p1 = t;
        for (unsigned m = 2; m <= k; ++m) {
          const double p2 = ((2.0 * m - 1) * t * p1 - (m - 1.0) * p0) / m;
          p0 = p1;
          p1 = p2;
        }
        EXPECT_NEAR(k * (t * p1 - p0) / (t * t - 1), 0, 1e-11 * k * k);
      }
      f->base_value(f->dof_node(0, r), val);
      for (size_type j = 0; j <= k; ++j) EXPECT_NEAR(val[j], r == j ? 1 : 0, 1e-12) << r << " " << j;
    }
    // Derivatives reproduce 1, x and x^2: sums of the node values times the derivatives.
    for (double x : {0.0, 0.137, 0.5, 0.91}) {
      f->grad_base_value(pt({x}), grad);
      f->hess_base_value(pt({x}), hess);
      // s0, s1 and s2 are the first derivatives of the interpolants of 1, x and x^2, which must be
      // 0, 1 and 2x; h2 is the second derivative of the last one, which must be 2.
      double s0 = 0, s1 = 0, s2 = 0, h2 = 0;
      for (size_type r = 0; r <= k; ++r) {
        const double xr = f->dof_node(0, r)[0];
        s0 += grad[r];
        s1 += xr * grad[r];
        s2 += xr * xr * grad[r];
        h2 += xr * xr * hess[r];
      }
      EXPECT_NEAR(s0, 0, 1e-8);
      EXPECT_NEAR(s1, 1, 1e-8);
      // With k = 1 the space holds no quadratic, so x^2 is not reproduced and the two checks would
      // fail rightly.
      if (k >= 2) {
        EXPECT_NEAR(s2, 2 * x, 1e-8);
        EXPECT_NEAR(h2, 2, 1e-6);
      }
    }
  }
}

TEST(FemCatalogue, GaussLobattoNodes) {
  const std::vector<double> n4 = gauss_lobatto_nodes(4);
  // The known points on [-1, 1] are carried to [0, 1] by (1 + t) / 2, so t = -sqrt(3/7) becomes (1
  // - sqrt(3/7)) / 2. For degree 3 the inner points are t = -1/sqrt(5) and 1/sqrt(5).
  const double expected[] = {0, (1 - std::sqrt(3. / 7)) / 2, 0.5, (1 + std::sqrt(3. / 7)) / 2, 1};
  for (size_type i = 0; i < 5; ++i) EXPECT_NEAR(n4[i], expected[i], 1e-15);
  const std::vector<double> n3 = gauss_lobatto_nodes(3);
  EXPECT_NEAR(n3[1], (1 - 1 / std::sqrt(5.)) / 2, 1e-15);
  // The two ends are compared exactly, without a tolerance: they have to be 0 and 1 themselves.
  EXPECT_EQ(gauss_lobatto_nodes(1), (std::vector<double>{0, 1}));
}

// The written form of the Gauss-Lobatto functions: monomial coefficients, constant first.
TEST(FemCatalogue, GaussLobattoCoefficientRows) {
  // Row 1 of degree 2, {0, 4, -4}, is 4x - 4x^2: it vanishes at 0 and 1 and is 1 at the middle
  // node. Each list has k + 1 entries, zeros included.
  const struct {
    unsigned k;
    size_type row;
    std::vector<double> coefficients;
  } cases[] = {
      {1, 0, {1, -1}},        {1, 1, {0, 1}},         {2, 0, {1, -3, 2}},         {2, 1, {0, 4, -4}},
      {2, 2, {0, -1, 2}},     {3, 0, {1, -6, 10, -5}}, {3, 3, {0, 1, -5, 5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + " " + std::to_string(c.row));
    pfem f = fem_from_name("FEM_PK_GAUSSLOBATTO1D(" + std::to_string(c.k) + ")");
    const base_poly &p = dynamic_cast<const poly_fem &>(*f).base_functions()[c.row];
    ASSERT_EQ(p.size(), c.coefficients.size());
    for (size_type i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], c.coefficients[i], 1e-13) << i;
  }
}

// ---------------------------------------------------------------- transformation matrices

base_matrix nodes_matrix(const std::vector<base_node> &pts) {
  // The points must come in the node order of the geometric transformation that G is used with.
  // For GT_PK(2,2) this is corner, mid-edge, corner, mid-edge, mid-edge, corner, as in the
  // quadratic triangles below.
  base_matrix G;
  bgeot::vectors_to_base_matrix(G, pts);
  return G;
}

// M of an element for the convex of nodes G under the transformation named gt.
base_matrix matrix_of(const pfem &f, const char *gt, const std::vector<base_node> &pts) {
  // M is given its size, dofs by base functions, before the element fills it. Each call uses a new
  // matrix, so results of two calls can be compared without one overwriting the other.
  base_matrix M(f->nb_dof(0), f->nb_base_functions(0));
  f->transformation_matrix(M, nodes_matrix(pts), bgeot::geotrans_from_name(gt));
  return M;
}

// The expected matrix: identity with some entries replaced.
struct entry {
  size_type i, j;
  double v;
};
// Entries that are not listed are checked as well, so an unexpected coupling between two dofs
// fails even if the diagonal is right. If a position is listed twice, the later value counts.
void expect_identity_but(const base_matrix &M, std::initializer_list<entry> changes) {
  for (size_type i = 0; i < M.nrows(); ++i)
    for (size_type j = 0; j < M.ncols(); ++j) {
      double e = i == j ? 1 : 0;
      for (const entry &c : changes)
        if (c.i == i && c.j == j) e = c.v;
      EXPECT_NEAR(M(i, j), e, 1e-12) << "(" << i << ", " << j << ")";
    }
}

TEST(FemCatalogue, TransformationMatricesOnSimpleConvexes) {
  const std::vector<base_node> tri = {pt({0, 0}), pt({1, 0}), pt({0, 1})};
  // The reference triangle doubled: each derivative order then brings a factor of 2, which makes
  // the expected entries easy to read off.
  const std::vector<base_node> tri2 = {pt({0, 0}), pt({2, 0}), pt({0, 2})};
  pfem h1 = fem_from_name("FEM_HERMITE(1)");
  {
    SCOPED_TRACE("Hermite segments");
    expect_identity_but(matrix_of(h1, "GT_PK(1,1)", {pt({0}), pt({1})}), {});
    // Entries 0 and 2 belong to the end values and stay 1, while 1 and 3 belong to the
    // derivatives. On a segment of length 2 the reference derivative is twice the real one, hence
    // 2, and -2 once the ends are swapped.
    expect_identity_but(matrix_of(h1, "GT_PK(1,1)", {pt({0}), pt({2})}), {{1, 1, 2}, {3, 3, 2}});
    expect_identity_but(matrix_of(h1, "GT_PK(1,1)", {pt({2}), pt({0})}), {{1, 1, -2}, {3, 3, -2}});
    // In the plane the derivative is taken along the unit tangent, so the factor is the length
    // |(3, 4)| = 5. The sign follows the product of the tangent with (1, e), so the reversed
    // segment gives -5.
    expect_identity_but(matrix_of(h1, "GT_PK(1,1)", {pt({0, 0}), pt({3, 4})}), {{1, 1, 5}, {3, 3, 5}});
    expect_identity_but(matrix_of(h1, "GT_PK(1,1)", {pt({3, 4}), pt({0, 0})}), {{1, 1, -5}, {3, 3, -5}});
    // A tangent orthogonal to (1, e) counts as positive.
    const double e = std::exp(1.0), l = std::sqrt(1 + e * e);
    // The segment runs along (-e, 1), whose product with (1, e) is -e + e = 0. The factor is then
    // its plain length sqrt(1 + e^2) with no change of sign.
    expect_identity_but(matrix_of(h1, "GT_PK(1,1)", {pt({e, 0}), pt({0, 1})}), {{1, 1, l}, {3, 3, l}});
  }
  {
    SCOPED_TRACE("Hermite triangle scaled by 2");
    // Each vertex has three dofs, the value and two derivatives, so 0, 3 and 6 stay 1, as does the
    // last dof, 9, while the derivatives double.
    expect_identity_but(matrix_of(fem_from_name("FEM_HERMITE(2)"), "GT_PK(2,1)", tri2),
                        {{1, 1, 2}, {2, 2, 2}, {4, 4, 2}, {5, 5, 2}, {7, 7, 2}, {8, 8, 2}});
  }
  {
    SCOPED_TRACE("Argyris");
    pfem a = fem_from_name("FEM_ARGYRIS");
    // Dofs 18 to 20 are the normal derivatives. The outward normals (-1, 0) and (0, -1) of the
    // last two edges have a negative product with (pi, pi^2) and are turned round, hence -1; the
    // slanted edge keeps its normal.
    expect_identity_but(matrix_of(a, "GT_PK(2,1)", tri), {{19, 19, -1}, {20, 20, -1}});
    std::vector<entry> c = {{18, 18, 2}, {19, 19, -2}, {20, 20, -2}};
    // At vertex v the dofs are the value 6v, the first derivatives 6v + 1 and 6v + 2, and the
    // second derivatives 6v + 3 to 6v + 5. Doubling the triangle multiplies them by 1, 2 and 2^2 =
    // 4.
    for (size_type v = 0; v < 3; ++v) {
      c.push_back({6 * v + 1, 6 * v + 1, 2});
      c.push_back({6 * v + 2, 6 * v + 2, 2});
      for (size_type k = 3; k < 6; ++k) c.push_back({6 * v + k, 6 * v + k, 4});
    }
    base_matrix M = matrix_of(a, "GT_PK(2,1)", tri2);
    // The same check as expect_identity_but, written out because the changes were collected at run
    // time in a vector, which cannot be passed as an initializer list.
    for (size_type i = 0; i < 21; ++i)
      for (size_type j = 0; j < 21; ++j) {
        double e = i == j ? 1 : 0;
        for (const entry &x : c)
          if (x.i == i && x.j == j) e = x.v;
        EXPECT_NEAR(M(i, j), e, 1e-12) << "(" << i << ", " << j << ")";
      }
  }
  {
    SCOPED_TRACE("Morley");
    // Dofs 0 to 2 are the vertex values and 3 to 5 the normal derivatives. The normals of the last
    // two edges are turned round for the same reason as in the Argyris case.
    expect_identity_but(matrix_of(fem_from_name("FEM_MORLEY"), "GT_PK(2,1)", tri), {{4, 4, -1}, {5, 5, -1}});
  }
  {
    SCOPED_TRACE("RT0 and RT0Q on their reference convexes");
    // On the reference convex the map is the identity, so what remains is the sign: -1 on the
    // faces x = 0 and y = 0, whose outward normals point against (pi, pi^2), and 1 on the others.
    // For the square these faces are numbers 1 and 3.
    expect_identity_but(matrix_of(fem_from_name("FEM_RT0(2)"), "GT_PK(2,1)", tri), {{1, 1, -1}, {2, 2, -1}});
    expect_identity_but(matrix_of(fem_from_name("FEM_RT0Q(2)"), "GT_QK(2,1)",
                                  {pt({0, 0}), pt({1, 0}), pt({0, 1}), pt({1, 1})}),
                        {{1, 1, -1}, {3, 3, -1}});
  }
}

TEST(FemCatalogue, TransformationMatrixErrors) {
  // A flat triangle placed in space: the geometric transformation accepts it, but the real
  // dimension is 3 where these elements need 2.
  const std::vector<base_node> tri3 = {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0})};
  const struct {
    const char *name;
    const char *message;
  } cases[] = {
      {"FEM_HERMITE(2)", "Sorry, this version of hermite element works only in dimension two."},
      {"FEM_ARGYRIS", "Sorry, this version of argyris element works only on dimension two."},
      {"FEM_MORLEY", "Sorry, this version of morley element works only on dimension two."},
      {"FEM_RT0(2)", "Sorry, this element works only in dimension 2"},
      {"FEM_NEDELEC(2)", "Sorry, this element works only in dimension 2"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(message_of([&] { matrix_of(fem_from_name(c.name), "GT_PK(2,1)", tri3); }), c.message) << c.name;
  const std::vector<base_node> tri2 = {pt({0, 0}), pt({1, 0}), pt({0, 1})};
  // The reverse case: the element has dimension three and the nodes have two coordinates.
  EXPECT_EQ(message_of([&] { matrix_of(fem_from_name("FEM_HERMITE(3)"), "GT_PK(2,1)", tri2); }),
            "Sorry, this version of hermite element works only on dimension three.");
  EXPECT_EQ(message_of([&] {
              // The three corners lie on one line, so the Jacobian determinant is 1 * 2 - 1 * 2 =
              // 0 and there is no inverse to build the matrix from.
              matrix_of(fem_from_name("FEM_MORLEY"), "GT_PK(2,1)", {pt({0, 0}), pt({1, 1}), pt({2, 2})});
            }),
            "non invertible matrix");
}

// A quadratic transformation whose mid-edge nodes lie at the midpoints is affine: the
// matrices computed node by node must equal those of the linear transformation, with a
// transformation switch in between (the caches follow it).
TEST(FemCatalogue, NonLinearPathOnAStraightQuadraticTriangle) {
  const base_node a = pt({0.3, -0.2}), b = pt({2.1, 0.4}), c = pt({0.7, 1.9});
  auto mid = [](const base_node &p, const base_node &q) { return pt({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2}); };
  // p2 lists the same triangle in the node order of GT_PK(2,2), so a, b and c stand at positions
  // 0, 2 and 5 with the midpoints between them.
  const std::vector<base_node> p1 = {a, b, c}, p2 = {a, mid(a, b), b, mid(a, c), mid(b, c), c};
  for (const char *name : {"FEM_HERMITE(2)", "FEM_ARGYRIS", "FEM_MORLEY", "FEM_RT0(2)", "FEM_NEDELEC(2)"}) {
    SCOPED_TRACE(name);
    pfem f = fem_from_name(name);
    const base_matrix M1 = matrix_of(f, "GT_PK(2,1)", p1);
    const base_matrix M2 = matrix_of(f, "GT_PK(2,2)", p2);
    const base_matrix M3 = matrix_of(f, "GT_PK(2,1)", p1);
    for (size_type i = 0; i < M1.nrows(); ++i)
      for (size_type j = 0; j < M1.ncols(); ++j) {
        // The bound scales with the entry, since second-derivative entries can be much larger than
        // 1 and carry a rounding error to match.
        EXPECT_NEAR(M2(i, j), M1(i, j), 1e-11 * (1 + std::fabs(M1(i, j)))) << i << " " << j;
        // The same computation repeated has to agree to the last bit. Values kept from the
        // quadratic transformation in between would show up here.
        EXPECT_EQ(M3(i, j), M1(i, j));
      }
  }
}

// ---------------------------------------------------------------- real convexes

// Derivatives of a polynomial of the real coordinates.
struct real_function {
  base_poly u;
  double value(const base_node &x) const { return u.eval(x.begin()); }
  // derivative changes the polynomial it is called on, so d and d2 work on a copy and leave u
  // unchanged for the next dof.
  double d(const base_node &x, short_type a) const {
    base_poly p = u;
    p.derivative(a);
    return p.eval(x.begin());
  }
  double d2(const base_node &x, short_type a, short_type b) const {
    base_poly p = u;
    p.derivative(a);
    p.derivative(b);
    return p.eval(x.begin());
  }
};

// Unit normal of the real face that holds the image of the reference node, turned so
// that its product with (pi, pi^2) is not negative.
std::vector<double> oriented_normal(const virtual_fem &f, const base_node &ref, const base_matrix &G,
                                    const pgeometric_trans &pgt) {
  // The context places the element at the reference node, because on a curved face the normal
  // changes from point to point.
  element_eval_context ctx(pgt, pfem(&f), ref, G, 0);
  const bgeot::base_small_vector n = bgeot::compute_normal(ctx, face_of(f, ref));
  std::vector<double> r(n.begin(), n.end());
  double norm = 0, ps = 0;
  for (size_type k = 0; k < r.size(); ++k) {
    norm += r[k] * r[k];
    ps += r[k] * std::pow(pi, double(k + 1));
  }
  // The length and the sign are settled in one division. A product of exactly 0 leaves the
  // direction as it is.
  for (double &v : r) v /= (ps < 0 ? -1 : 1) * std::sqrt(norm);
  return r;
}

// The real dofs of u: each reference dof carried to the real convex (values, real
// derivatives, derivatives along the oriented real normals).
std::vector<double> real_dofs(const virtual_fem &f, const real_function &u, const base_matrix &G,
                              const pgeometric_trans &pgt) {
  std::vector<double> dofs;
  for (size_type i = 0; i < f.nb_dof(0); ++i) {
    const base_node &ref = f.dof_node(0, i);
    // The dof is applied at the image of its node, and the derivatives are those in real
    // coordinates. The element's own matrix is not used, so these numbers are an independent
    // reference for it.
    const base_node x = pgt->transform(ref, G);
    const auto &kinds = f.dof_list()[i]->kinds;
    std::vector<short_type> axes;
    int kind = LAGRANGE_DOF;
    for (short_type a = 0; a < kinds.size(); ++a)
      if (kinds[a].kind != LAGRANGE_DOF) {
        kind = kinds[a].kind;
        axes.push_back(a);
      }
    switch (kind) {
    case LAGRANGE_DOF: dofs.push_back(u.value(x)); break;
    case DERIVATIVE_DOF: dofs.push_back(u.d(x, axes[0])); break;
    // A record with one marked axis is the pure second derivative, so that axis is used twice.
    case SECOND_DERIVATIVE_DOF: dofs.push_back(u.d2(x, axes[0], axes.size() > 1 ? axes[1] : axes[0])); break;
    case NORMAL_DERIVATIVE_DOF: {
      const std::vector<double> n = oriented_normal(f, ref, G, pgt);
      // Two components are enough, as the elements with normal derivative dofs, Argyris and
      // Morley, are plane ones.
      dofs.push_back(u.d(x, 0) * n[0] + u.d(x, 1) * n[1]);
      break;
    }
    default: ADD_FAILURE() << "dof kind " << kind;
    }
  }
  return dofs;
}

// Elements with derivative dofs reproduce their polynomial space on real convexes:
// the sum of the real dofs of u times the real functions is u.
TEST(FemCatalogue, DerivativeElementsReproduceTheirPolynomialsOnRealConvexes) {
  const std::vector<base_node> tri = {pt({0.3, -0.2}), pt({2.1, 0.4}), pt({0.7, 1.9})};
  const std::vector<base_node> tet = {pt({0, 0, 0.1}), pt({1.2, 0.1, 0}), pt({0.2, 1.1, 0.3}), pt({0.1, 0.3, 0.9})};
  // The same segment in both directions, since the sign of the derivative entries depends on the
  // order of the ends.
  const std::vector<base_node> seg = {pt({0.5}), pt({2.5})}, reversed = {pt({2.5}), pt({0.5})};
  // Each u has the full degree of its element, 3 for Hermite, 5 for Argyris and 2 for Morley, and
  // mixes the coordinates, so a missing term in the transformation matrix cannot go unnoticed.
  const struct {
    const char *fem, *gt;
    const std::vector<base_node> *nodes;
    const char *u;
  } cases[] = {
      {"FEM_HERMITE(1)", "GT_PK(1,1)", &seg, "1 - x + 2*x*x*x"},
      {"FEM_HERMITE(1)", "GT_PK(1,1)", &reversed, "1 - x + 2*x*x*x"},
      {"FEM_HERMITE(2)", "GT_PK(2,1)", &tri, "1 + 2*x - y + x*x*y - 3*y*y*y + x*y - 0.5*x*x*x"},
      {"FEM_HERMITE(3)", "GT_PK(3,1)", &tet, "1 - x + 2*y*z + x*x*z - y*y*y + 0.7*x*y*z + z*z*z"},
      {"FEM_ARGYRIS", "GT_PK(2,1)", &tri, "1 - x + x*y*y*y*y + 2*x*x*x*x*x - y*y*y*y*y + x*x*y*y - 3*x*y"},
      {"FEM_MORLEY", "GT_PK(2,1)", &tri, "2 - x + 3*y + x*x - 2*x*y + 0.5*y*y"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fem);
    pfem f = fem_from_name(c.fem);
    pgeometric_trans pgt = bgeot::geotrans_from_name(c.gt);
    const base_matrix G = nodes_matrix(*c.nodes);
    const real_function u{polynomial_from_text(short_type(f->dim()), c.u)};
    const std::vector<double> dofs = real_dofs(*f, u, G, pgt);
    base_tensor t;
    for (const base_node &p : {pt({0.2, 0.3, 0.1}), pt({0.05, 0.6, 0.2}), pt({0.5, 0.25, 0.1})}) {
      base_node ref(f->dim());
      for (size_type k = 0; k < ref.size(); ++k) ref[k] = p[k];
      element_eval_context ctx(pgt, f, ref, G, 0);
      f->real_element_base_value(ctx, t);
      // The point is given on the reference convex, but u is evaluated at its image, ctx.xreal().
      // If a matrix entry had the wrong factor, the real functions would no longer match the real
      // dofs and the sum would differ from u.
      double s = 0;
      for (size_type i = 0; i < dofs.size(); ++i) s += dofs[i] * t[i];
      EXPECT_NEAR(s, u.value(ctx.xreal()), 1e-10);
    }
  }
}

// On a curved triangle the real functions are no polynomials, but they stay dual to
// the real dofs: values, real derivatives (the second ones through the curvature
// term) and derivatives along the oriented normals of the curved edges.
TEST(FemCatalogue, DerivativeElementsStayDualOnACurvedTriangle) {
  // The mid-edge nodes are moved off the straight midpoints: between (0, 0) and (1.1, 0.1) the
  // midpoint would be (0.55, 0.05), but the node is at (0.55, 0.08). The Jacobian therefore
  // changes over the triangle.
  const std::vector<base_node> curved = {pt({0, 0}),    pt({0.55, 0.08}), pt({1.1, 0.1}),
                                         pt({-0.05, 0.5}), pt({0.6, 0.55}), pt({0.2, 1.05})};
  pgeometric_trans pgt = bgeot::geotrans_from_name("GT_PK(2,2)");
  const base_matrix G = nodes_matrix(curved);
  for (const char *name : {"FEM_HERMITE(2)", "FEM_ARGYRIS", "FEM_MORLEY"}) {
    SCOPED_TRACE(name);
    pfem f = fem_from_name(name);
    const size_type nb = f->nb_dof(0);
    base_tensor val, grad, hess;
    // k runs over the dofs and i over the functions. A context is built at each node, so the
    // Jacobian and its derivatives are those of the point where the dof acts.
    for (size_type k = 0; k < nb; ++k) {
      const base_node &ref = f->dof_node(0, k);
      element_eval_context ctx(pgt, f, ref, G, 0);
      f->real_element_base_value(ctx, val);
      f->real_element_grad_base_value(ctx, grad);
      f->real_element_hess_base_value(ctx, hess);
      const auto &kinds = f->dof_list()[k]->kinds;
      std::vector<size_type> axes;
      int kind = LAGRANGE_DOF;
      for (size_type a = 0; a < kinds.size(); ++a)
        if (kinds[a].kind != LAGRANGE_DOF) {
          kind = kinds[a].kind;
          axes.push_back(a);
        }
      std::vector<double> n;
      if (kind == NORMAL_DERIVATIVE_DOF) n = oriented_normal(*f, ref, G, pgt);
      for (size_type i = 0; i < nb; ++i) {
        // The plain value stands for Lagrange dofs and is replaced when the kind asks for a
        // derivative. The tensors have one target component, so derivative a of function i lies at
        // i + nb * a.
        double v = val[i];
        if (kind == DERIVATIVE_DOF) v = grad[i + nb * axes[0]];
        if (kind == SECOND_DERIVATIVE_DOF)
          v = hess[i + nb * (axes[0] + 2 * (axes.size() > 1 ? axes[1] : axes[0]))];
        if (kind == NORMAL_DERIVATIVE_DOF) v = grad[i] * n[0] + grad[i + nb] * n[1];
        EXPECT_NEAR(v, i == k ? 1 : 0, 1e-9) << "dof " << k << ", function " << i;
      }
    }
  }
}

// Raviart-Thomas functions have a normal component of +-1 on their own face (the sign
// of the outward normal against (pi, pi^2, ...)) and 0 on the others, so their flux is
// +-the face measure; Nedelec functions do the same with the tangents of the edges.
TEST(FemCatalogue, VectorElementsOnRealConvexes) {
  // Shapes with a varying Jacobian are included: the quadrilateral has its last corner at (1.5,
  // 1.4), where a parallelogram would need (1.7, 1.2), and the two GT_PK(2,2) triangles are
  // curved. The property is checked at the dof nodes, each with its own Jacobian.
  const struct {
    const char *fem, *gt;
    std::vector<base_node> nodes;
  } cases[] = {
      {"FEM_RT0(2)", "GT_PK(2,1)", {pt({0.3, -0.2}), pt({2.1, 0.4}), pt({0.7, 1.9})}},
      {"FEM_RT0(3)", "GT_PK(3,1)", {pt({0, 0, 0.1}), pt({1.2, 0.1, 0}), pt({0.2, 1.1, 0.3}), pt({0.1, 0.3, 0.9})}},
      {"FEM_RT0Q(2)", "GT_QK(2,1)", {pt({0, 0}), pt({2, 0.2}), pt({-0.3, 1}), pt({1.5, 1.4})}},
      {"FEM_NEDELEC(2)", "GT_PK(2,1)", {pt({0.3, -0.2}), pt({2.1, 0.4}), pt({0.7, 1.9})}},
      {"FEM_NEDELEC(3)", "GT_PK(3,1)", {pt({0, 0, 0.1}), pt({1.2, 0.1, 0}), pt({0.2, 1.1, 0.3}), pt({0.1, 0.3, 0.9})}},
      {"FEM_RT0(2)", "GT_PK(2,2)",
       {pt({0, 0}), pt({0.55, 0.08}), pt({1.1, 0.1}), pt({-0.05, 0.5}), pt({0.6, 0.55}), pt({0.2, 1.05})}},
      {"FEM_NEDELEC(2)", "GT_PK(2,2)",
       {pt({0, 0}), pt({0.55, 0.08}), pt({1.1, 0.1}), pt({-0.05, 0.5}), pt({0.6, 0.55}), pt({0.2, 1.05})}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fem);
    pfem f = fem_from_name(c.fem);
    pgeometric_trans pgt = bgeot::geotrans_from_name(c.gt);
    const base_matrix G = nodes_matrix(c.nodes);
    // The way the components transform tells the two families apart: the dual one has its dofs on
    // edges, the other on faces.
    const bool edges = f->component_transform() == DUAL_TRANSFORM;
    const size_type nb = f->nb_dof(0), N = f->dim();
    base_tensor t;
    for (size_type j = 0; j < nb; ++j) {
      // The real direction at dof node j: the outward normal, or the edge tangent.
      const base_node &ref = f->dof_node(0, j);
      element_eval_context ctx(pgt, f, ref, G, 0);
      std::vector<double> d(N);
      if (edges) {
        const std::vector<double> tau = edge_vector(*f, ref);
        // A tangent is carried over by the Jacobian K itself, so the real direction is K times the
        // reference edge vector. A normal would not stay normal under K, which is why the other
        // branch asks compute_normal.
        bgeot::small_mult_vec(ctx.K(), tau.data(), d.data());
      } else {
        const bgeot::base_small_vector n = bgeot::compute_normal(ctx, face_of(*f, ref));
        for (size_type k = 0; k < N; ++k) d[k] = n[k];
      }
      double norm = 0, ps = 0;
      for (size_type k = 0; k < N; ++k) {
        norm += d[k] * d[k];
        ps += d[k] * std::pow(pi, double(k + 1));
      }
      f->real_element_base_value(ctx, t);
      for (size_type i = 0; i < nb; ++i) {
        double v = 0;
        for (size_type k = 0; k < N; ++k) v += t[i + nb * k] * d[k] / std::sqrt(norm);
        // The expected sign is that of the direction's product with (pi, pi^2, ...). An outward
        // normal (-1, 0) gives ps = -pi, so the function has component -1 along it. That rule
        // depends on the real face alone, not on which element looks at it.
        EXPECT_NEAR(v, i == j ? (ps < 0 ? -1 : 1) : 0, 1e-12) << "function " << i << " at dof " << j;
      }
    }
  }
}

// ---------------------------------------------------------------- orientation warnings

TEST(FemCatalogue, OrientationWarnings) {
  // 103993 / 33102 is pi to 6e-10: an edge along (33102, 103993) has a normal almost
  // orthogonal to (pi, pi^2), and one along (103993, -33102) a tangent almost so.
  const std::vector<base_node> normal_case = {pt({0, 0}), pt({33102, 103993}), pt({0, 1})};
  // The edge of interest runs from the first to the second corner in both lists. The third corner,
  // (0, 1), only has to lie off that line so that the triangle is not flat and the matrix can be
  // computed.
  const std::vector<base_node> tangent_case = {pt({0, 0}), pt({103993, -33102}), pt({0, 1})};
  const struct {
    const char *fem;
    const std::vector<base_node> *nodes;
    const char *text;
  } cases[] = {
      {"FEM_ARGYRIS", &normal_case, "Argyris : The normal orientation may be not correct"},
      {"FEM_MORLEY", &normal_case, "Morley : The normal orientation may be not correct"},
      {"FEM_RT0(2)", &normal_case, "RT0 : The normal orientation may be not correct"},
      {"FEM_NEDELEC(2)", &tangent_case, "Nedelec element: The normal orientation may be uncorrect"},
  };
  // The level applies to the whole process, so it is remembered here and put back after the loop
  // for the tests that follow.
  const int level = lavo::warning_level();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fem);
    pfem f = fem_from_name(c.fem);
    // At level 2 the warning must reach the error stream, and at level 1 the same call must stay
    // silent, so both runs together fix the level it is issued at. The matrix itself is not looked
    // at.
    lavo::set_warning_level(2);
    testing::internal::CaptureStderr();
    matrix_of(f, "GT_PK(2,1)", *c.nodes);
    // Reading the captured text also ends the capture, which has to happen before the next one is
    // started. Only a part of the output is searched for, as more may be printed around the
    // message.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.text), std::string::npos);
    lavo::set_warning_level(1);
    testing::internal::CaptureStderr();
    // The second call uses the same element and nodes, so an empty capture is due to the level and
    // not to a different geometry.
    matrix_of(f, "GT_PK(2,1)", *c.nodes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  lavo::set_warning_level(level);
}

} // namespace
