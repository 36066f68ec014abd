#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "bgeot_test_util.h"
#include "fem/velmor_fem_context.h"
#include "integration/velmor_mat_elem_type.h"
#include "velmor_asm_test_util.h"
#include "assembly/velmor_asm_outputs.h"
#include "integration/velmor_integration.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::message_of;

namespace {

typedef std::vector<double> vec;

// The unit square in 2 x 2 cells of two triangles, a Lagrange space of degree k and an
// integration method exact for the products below.
struct square {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  explicit square(short_type k, const char *im = "IM_TRIANGLE(6)") {
    space_test::unit_mesh(m, {2, 2});
    mf.set_classical_element(k);
    mim.assign_method(integration_method_from_name(im));
  }
  size_type n() const { return mf.nb_dof(); }
  vec vector_of(const std::string &text) {
    vec v(n(), 0.0);
    generic_assembly ga(text);
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf);
    ga.add_vector_output(new asm_vec<vec>(v));
    ga.assemble(mesh_region::all_convexes());
    return v;
  }
  asm_col_ws_matrix matrix_of(const std::string &text) {
    asm_col_ws_matrix K(n(), n());
    generic_assembly ga(text);
    ga.add_mesh_im(mim);
    ga.add_mesh_fem(mf);
    ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
    ga.assemble(mesh_region::all_convexes());
    return K;
  }
};

double sum(const vec &v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// K times the dof values of f, f given by its nodal values (Lagrange: point of each dof).
vec apply(const asm_col_ws_matrix &K, const mesh_fem &mf, double (*f)(double, double)) {
  vec y(K.nrows(), 0.0);
  for (size_type j = 0; j < K.ncols(); ++j) {
    const auto p = mf.point_of_dof(j);
    const double u = f(p[0], p[1]);
    for (size_type i = 0; i < K.nrows(); ++i) y[i] += K.read(i, j) * u;
  }
  return y;
}

} // namespace

TEST(AsmComputed, IntegralsOfTheUnitSquare) {
  for (short_type k : {1, 2}) {
    SCOPED_TRACE(k);
    square s(k);
    // Partition of unity: the base functions integrate to the area, also when contracted
    // inside the term with a second factor summed over its index.
    EXPECT_NEAR(sum(s.vector_of("V(#1)+=comp(Base(#1))")), 1.0, 1e-13);
    EXPECT_NEAR(sum(s.vector_of("V(#1)+=comp(Base(#1).Base(#1))(:,i)")), 1.0, 1e-13);
    const vec a = s.vector_of("V(#1)+=comp(Base(#1))");
    const vec b = s.vector_of("V(#1)+=comp(Base(#1).Base(#1))(:,i)");
    for (size_type i = 0; i < s.n(); ++i) EXPECT_NEAR(a[i], b[i], 1e-14);
    // The mass matrix sums to the area; the stiffness matrix kills constants, and
    // u^T K u for u = x is the integral of |grad x|^2, the area.
    const asm_col_ws_matrix M = s.matrix_of("M(#1,#1)+=sym(comp(Base(#1).Base(#1)))");
    double total = 0;
    for (size_type i = 0; i < s.n(); ++i)
      for (size_type j = 0; j < s.n(); ++j) total += M.read(i, j);
    EXPECT_NEAR(total, 1.0, 1e-13);
    const asm_col_ws_matrix K = s.matrix_of("M$1(#1,#1)+=sym(comp(Grad(#1).Grad(#1))(:,i,:,i))");
    for (double x : apply(K, s.mf, [](double, double) { return 1.0; })) EXPECT_NEAR(x, 0.0, 1e-13);
    const vec Kx = apply(K, s.mf, [](double x, double) { return x; });
    double energy = 0;
    for (size_type i = 0; i < s.n(); ++i) energy += Kx[i] * s.mf.point_of_dof(i)[0];
    EXPECT_NEAR(energy, 1.0, 1e-13);
  }
}

TEST(AsmComputed, FacesAndGeometricTerms) {
  square s(1);
  // Over the outer faces comp(Base) sums to the perimeter.
  mesh_region outer;
  outer_faces_of_mesh(s.m, mesh_region::all_convexes().from_mesh(s.m), outer);
  vec v(s.n(), 0.0);
  generic_assembly ga("V(#1)+=comp(Base(#1))");
  ga.add_mesh_im(s.mim);
  ga.add_mesh_fem(s.mf);
  ga.add_vector_output(new asm_vec<vec>(v));
  ga.assemble(outer);
  EXPECT_NEAR(sum(v), 4.0, 1e-13);  // the perimeter
  // The outer normal integrates to zero over the closed boundary.
  vec n(2, 0.0);
  generic_assembly gn("V(2)+=comp(Normal())");
  gn.add_mesh_im(s.mim);
  gn.add_vector_output(new asm_vec<vec>(n));
  gn.assemble(outer);
  EXPECT_NEAR(n[0], 0.0, 1e-14);
  EXPECT_NEAR(n[1], 0.0, 1e-14);
  // On a whole convex a normal has no meaning: the computation refuses it.
  generic_assembly bad("V(2)+=comp(Normal())");
  bad.add_mesh_im(s.mim);
  bad.add_vector_output(new asm_vec<vec>(n));
  EXPECT_NE(message_of([&] { bad.assemble(mesh_region::all_convexes()); }), "<no error>");
}

// ------------------------------------------------------------------------------------
// Vector and matrix forms, data items, nonlinear terms, contraction inside the integral.

namespace {

// What a program refers to, by number, and where it runs.
struct inputs {
  std::vector<const mesh_fem *> mfs;
  std::vector<const mesh_im *> mims;
  std::vector<const vec *> data;
  std::vector<nonlinear_elem_term *> terms;
  mesh_region region = mesh_region::all_convexes();
};

void add_inputs(generic_assembly &ga, const inputs &in) {
  for (const mesh_fem *f : in.mfs) ga.add_mesh_fem(*f);
  for (const mesh_im *m : in.mims) ga.add_mesh_im(*m);
  for (const vec *d : in.data) ga.add_data(new asm_data<vec>(*d));
  for (nonlinear_elem_term *t : in.terms) ga.add_nonlinear_term(*t);
}

vec assemble_vector(const std::string &text, size_type n, const inputs &in) {
  vec v(n, 0.0);
  generic_assembly ga(text);
  add_inputs(ga, in);
  ga.add_vector_output(new asm_vec<vec>(v));
  ga.assemble(in.region);
  return v;
}

asm_col_ws_matrix assemble_matrix(const std::string &text, size_type n, const inputs &in) {
  asm_col_ws_matrix K(n, n);
  generic_assembly ga(text);
  add_inputs(ga, in);
  ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
  ga.assemble(in.region);
  return K;
}

// The tensor of the statement "V(1)+=" text on the first convex of the region, densely
// (first index fastest), with its ranges.
struct dense_tensor {
  tensor_ranges r;
  vec v;
};
dense_tensor tensor_of(const std::string &text, const inputs &in, const std::string &definitions = "") {
  generic_assembly ga(definitions + "V(1)+=" + text);
  add_inputs(ga, in);
  asm_test::probe_vec *probe = new asm_test::probe_vec;  // owned by the program
  ga.add_vector_output(probe);
  ga.assemble(in.region);
  return dense_tensor{probe->last->child(0)->ranges(), probe->last->values};
}

// Nodal values of a field with Q components (component c of dof d at its point).
vec field(const mesh_fem &mf, const std::function<double(const base_node &, size_type)> &f) {
  vec u(mf.nb_dof());
  for (size_type d = 0; d < u.size(); ++d) u[d] = f(mf.point_of_dof(d), mf.component_of_dof(d));
  return u;
}

double quadratic_form(const asm_col_ws_matrix &K, const vec &u, const vec &w) {
  double s = 0;
  for (size_type i = 0; i < K.nrows(); ++i)
    for (size_type j = 0; j < K.ncols(); ++j) s += u[i] * K.read(i, j) * w[j];
  return s;
}

double dot(const vec &a, const vec &b) {
  double s = 0;
  for (size_type i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double max_difference(const asm_col_ws_matrix &A, const asm_col_ws_matrix &B) {
  double d = 0;
  for (size_type i = 0; i < A.nrows(); ++i)
    for (size_type j = 0; j < A.ncols(); ++j) d = std::max(d, std::abs(A.read(i, j) - B.read(i, j)));
  return d;
}

pintegration_method method(const char *name) { return integration_method_from_name(name); }

} // namespace

// comp() of a 'v' or 'm' item on a space whose Qdim exceeds the element's dimension:
// entry (j, component c, rest) is the scalar entry (j div Q, rest) when c is the
// component j mod Q of the space's numbering, and a structural zero otherwise. The 'm'
// components are numbered row by row.
TEST(AsmComputed, VectorAndMatrixFormsOfScalarElements) {
  mesh m;
  space_test::two_triangles(m);
  mesh_im mim(m);
  mim.assign_method(method("IM_TRIANGLE(6)"));
  struct form {
    const char *name;
    unsigned directions;  // indexes after the components
  };
  const form forms[] = {{"Base", 0}, {"Grad", 1}, {"Hess", 2}};
  for (short_type k : {1, 2})
    for (const form &f : forms)
      for (unsigned shape : {1u, 2u}) {
        // Q = 2 or 3 for 'v'; a 2 x 3 matrix field for 'm'.
        for (dim_type q : {dim_type(2), dim_type(3)}) {
          if (shape == 2 && q == 3) continue;
          SCOPED_TRACE(std::string(shape == 1 ? "v" : "m") + f.name + " P" + std::to_string(k) + " Q" +
                       std::to_string(shape == 1 ? q : 6));
          mesh_fem scalar(m), vector(m);
          scalar.set_classical_element(k);
          vector.set_classical_element(k);
          if (shape == 1)
            vector.set_qdim(q);
          else
            vector.set_qdim_mn(2, 3);
          const size_type Q = vector.get_qdim();
          inputs in;
          in.mfs = {&scalar, &vector};
          in.mims = {&mim};
          in.region = mesh_region();
          in.region.add(0);
          const dense_tensor s = tensor_of(std::string("comp(") + f.name + "(#1))", in);
          const dense_tensor v = tensor_of(std::string("comp(") + (shape == 1 ? "v" : "m") + f.name + "(#2))", in);
          const size_type nb = s.r[0], ncomp = shape == 1 ? 1 : 2;
          ASSERT_EQ(v.r.size(), s.r.size() + ncomp);
          EXPECT_EQ(v.r[0], nb * Q);
          if (shape == 1)
            EXPECT_EQ(v.r[1], Q);
          else
            EXPECT_EQ((tensor_ranges{v.r[1], v.r[2]}), (tensor_ranges{2, 3}));
          size_type rest = 1;
          for (unsigned d = 0; d < f.directions; ++d) {
            EXPECT_EQ(v.r[1 + ncomp + d], 2u);
            rest *= 2;
          }
          for (size_type x = 0; x < rest; ++x)
            for (size_type c = 0; c < Q; ++c)
              for (size_type j = 0; j < nb * Q; ++j) {
                // Component c is (row c div 3, column c mod 3) of the matrix field.
                const size_type cpos = shape == 1 ? c : (c / 3) + 2 * (c % 3);
                const double got = v.v[j + nb * Q * (cpos + Q * x)];
                const double want = c == j % Q ? s.v[j / Q + nb * x] : 0.0;
                ASSERT_EQ(got, want) << "j=" << j << " c=" << c << " x=" << x;
              }
          if (k == 1 && f.directions == 0) {
            for (size_type j = 0; j < nb; ++j) EXPECT_NEAR(s.v[j], 1.0 / 6, 1e-15);  // P1 on the unit triangle
          }
        }
      }
}

// A vector element (RT0, two components) on a space of Qdim 4 serves two dofs per base
// function: component 2 k + (j mod 2) of dof j is component k of function j div 2, on
// the values of the same element on a space of Qdim 2 (where no mask is needed).
TEST(AsmComputed, VectorElementOnALargerSpace) {
  mesh m;
  space_test::two_triangles(m);
  mesh_im mim(m);
  mim.assign_method(method("IM_TRIANGLE(6)"));
  const pfem rt0 = fem_from_name("FEM_RT0(2)");
  mesh_fem q2(m, 2), q4(m, 4);
  q2.set_element(rt0);
  q4.set_element(rt0);
  inputs in;
  in.mfs = {&q2, &q4};
  in.mims = {&mim};
  in.region = mesh_region();
  in.region.add(1);
  for (const char *f : {"vBase", "vGrad"}) {
    SCOPED_TRACE(f);
    const dense_tensor a = tensor_of(std::string("comp(") + f + "(#1))", in);
    const dense_tensor b = tensor_of(std::string("comp(") + f + "(#2))", in);
    ASSERT_EQ(a.r[0], 3u);
    ASSERT_EQ(b.r[0], 6u);
    ASSERT_EQ(b.r[1], 4u);
    const size_type rest = a.v.size() / 6;
    for (size_type x = 0; x < rest; ++x)
      for (size_type c = 0; c < 4; ++c)
        for (size_type j = 0; j < 6; ++j) {
          const double want = c % 2 == j % 2 ? a.v[j / 2 + 3 * (c / 2 + 2 * x)] : 0.0;
          ASSERT_EQ(b.v[j + 6 * (c + 4 * x)], want) << "j=" << j << " c=" << c << " x=" << x;
        }
  }
}

// Contractions written inside the integral equal those written outside, entry by entry,
// on a skewed triangle: through the per-point contraction (approximate method) and
// after an exact integration alike. Letters right after a term are taken over by the
// term itself: they equal a reduction node's (the parenthesised term is not taken over).
TEST(AsmComputed, ContractionInsideEqualsContractionOutside) {
  mesh m;
  m.add_point(bgeot_test::pt({0, 0}));
  m.add_point(bgeot_test::pt({2, 0.5}));
  m.add_point(bgeot_test::pt({0.3, 1.4}));
  m.add_triangle(0, 1, 2);
  mesh_fem p2(m), p1(m), v2(m, 2);
  p2.set_classical_element(2);
  p1.set_classical_element(1);
  v2.set_classical_element(1);
  mesh_im approx(m), exact(m);
  approx.assign_method(method("IM_TRIANGLE(6)"));
  exact.assign_method(method("IM_EXACT_SIMPLEX(2)"));
  const vec a = {0.5, -1.25, 2.0};
  struct row {
    const char *inside, *outside;
  };
  const row rows[] = {
      {"comp(Grad(#1)(:,i).Grad(#2)(:,i))", "comp(Grad(#1).Grad(#2))(:,i,:,i)"},
      {"comp(Hess(#1)(:,i,i).Base(#2)(:))", "comp(Hess(#1).Base(#2))(:,i,i,:)"},
      {"comp(vGrad(#3)(:,i,j).Grad(#1)(:,j).Base(#2)(:))", "comp(vGrad(#3).Grad(#1).Base(#2))(:,i,j,:,j,:)"},
      {"comp(Grad(#1)(k,:).Base(#2)(:).Base(#1)(k))", "comp(Grad(#1).Base(#2).Base(#1))(k,:,:,k)"},
      {"comp(Base(#1)(i).Base(#1)(i))", "comp(Base(#1).Base(#1))(i,i)"},
      {"comp(Base(#1)(:).Base(#2)(j).a(j))", "comp(Base(#1).Base(#2))(:,j).a(j)"},
      {"comp(vBase(#3)(:,k).Grad(#2)(:,k).a(:))", "comp(vBase(#3).Grad(#2))(:,k,:,k).a(:)"},
      // Letters written right after the term, over every item, data included.
      {"comp(Base(#1).Base(#2).a)(:,j,j)", "comp(Base(#1).Base(#2))(:,j).a(j)"},
      {"comp(vGrad(#3).Grad(#1))(:,i,j,:,j)", "(comp(vGrad(#3).Grad(#1)))(:,i,j,:,j)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.inside);
    inputs in;
    in.mfs = {&p2, &p1, &v2};
    in.mims = {&approx};
    in.data = {&a};
    const std::string defs = std::string(r.outside).find(".a") != std::string::npos ? "a=data(#2);" : "";
    const dense_tensor want = tensor_of(r.outside, in, defs);
    const dense_tensor per_point = tensor_of(r.inside, in, defs);
    in.mims = {&exact};
    const dense_tensor after = tensor_of(r.inside, in, defs);
    ASSERT_EQ(per_point.r, want.r);
    ASSERT_EQ(after.r, want.r);
    double scale = 0;
    for (double x : want.v) scale = std::max(scale, std::abs(x));
    ASSERT_GT(scale, 0.0);
    for (size_type k = 0; k < want.v.size(); ++k) {
      EXPECT_NEAR(per_point.v[k], want.v[k], 1e-13 * scale) << k;
      EXPECT_NEAR(after.v[k], want.v[k], 1e-13 * scale) << k;
    }
  }
}

// The vector forms against exact integrals on the unit square: with u = (x^2, xy) in P2,
// u.M.u is the integral of x^4 + x^2 y^2 and u.K.u that of |grad u|^2 = 5x^2 + y^2. The
// contraction written inside the integral (per point, or after an exact integration)
// gives the matrix of the contraction written outside.
TEST(AsmComputed, VectorFieldsIntegrateExactly) {
  struct row {
    const char *text;
    double expected;
    bool same_matrix_as_previous;
  };
  const row rows[] = {
      {"M(#1,#1)+=comp(vBase(#1).vBase(#1))(:,i,:,i)", 1.0 / 5 + 1.0 / 9, false},
      {"M(#1,#1)+=comp(vBase(#1)(:,i).vBase(#1)(:,i))", 1.0 / 5 + 1.0 / 9, true},
      {"M(#1,#1)+=comp(vGrad(#1).vGrad(#1))(:,i,j,:,i,j)", 2.0, false},
      {"M(#1,#1)+=comp(vGrad(#1)(:,i,j).vGrad(#1)(:,i,j))", 2.0, true},
      // The divergence term of elasticity: (div u)^2 = (3x)^2.
      {"M(#1,#1)+=comp(vGrad(#1)(:,i,i).vGrad(#1)(:,j,j))", 3.0, false},
  };
  for (const char *im : {"IM_TRIANGLE(6)", "IM_EXACT_SIMPLEX(2)"}) {
    square s(2, im);
    mesh_fem vf(s.m, 2);
    vf.set_classical_element(2);
    const vec u = field(vf, [](const base_node &p, size_type c) { return c == 0 ? p[0] * p[0] : p[0] * p[1]; });
    inputs in;
    in.mfs = {&vf};
    in.mims = {&s.mim};
    asm_col_ws_matrix previous(1, 1);
    for (const row &r : rows) {
      SCOPED_TRACE(std::string(im) + " " + r.text);
      const asm_col_ws_matrix K = assemble_matrix(r.text, vf.nb_dof(), in);
      EXPECT_NEAR(quadratic_form(K, u, u), r.expected, 1e-12);
      if (r.same_matrix_as_previous) {
        EXPECT_LT(max_difference(K, previous), 1e-14);
      }
      previous = K;
    }
    // A 2 x 2 matrix field U = [[x, y], [xy, x^2]] in P2: its mass, and the entry
    // (row 1, column 2) of comp(mBase) picks the component y.
    mesh_fem mf(s.m);
    mf.set_qdim_mn(2, 2);
    mf.set_classical_element(2);
    const vec U = field(mf, [](const base_node &p, size_type c) {
      const double x = p[0], y = p[1];
      return c == 0 ? x : c == 1 ? y : c == 2 ? x * y : x * x;
    });
    in.mfs = {&mf};
    const asm_col_ws_matrix MM = assemble_matrix("M(#1,#1)+=comp(mBase(#1)(:,i,j).mBase(#1)(:,i,j))", mf.nb_dof(), in);
    EXPECT_NEAR(quadratic_form(MM, U, U), 1.0 / 3 + 1.0 / 3 + 1.0 / 9 + 1.0 / 5, 1e-12);
    const vec one = vec(mf.nb_dof(), 1.0);
    EXPECT_NEAR(dot(assemble_vector("V(#1)+=comp(mBase(#1))(:,1,2)", mf.nb_dof(), in), U), 0.5, 1e-13);
    EXPECT_NEAR(dot(assemble_vector("V(#1)+=comp(mGrad(#1))(:,2,2,1)", mf.nb_dof(), in), U), 1.0, 1e-13);
    EXPECT_NEAR(dot(assemble_vector("V(#1)+=comp(mBase(#1))(:,2,1)", mf.nb_dof(), in), one), 1.0, 1e-13);
  }
}

// Data inside comp(): a coefficient a = x (on P1) of the stiffness, contracted inside
// the integral, gives the matrix of the same contraction written outside, and u.K.u for
// u = x is the integral of x. Exact methods go through the contraction after
// integration, approximate ones through the per-point contraction: both agree.
TEST(AsmComputed, DataInsideTheIntegral) {
  for (const char *im : {"IM_TRIANGLE(6)", "IM_EXACT_SIMPLEX(2)"}) {
    SCOPED_TRACE(im);
    square s(1, im);
    mesh_fem p1(s.m);
    p1.set_classical_element(1);
    const vec a = field(p1, [](const base_node &p, size_type) { return p[0]; });
    const vec ones(s.n(), 1.0);
    inputs in;
    in.mfs = {&s.mf, &p1};
    in.mims = {&s.mim};
    in.data = {&a};
    const asm_col_ws_matrix outside = assemble_matrix(
        "a=data(#2); M(#1,#1)+=sym(comp(Grad(#1).Grad(#1).Base(#2))(:,i,:,i,j).a(j))", s.n(), in);
    const asm_col_ws_matrix inside =
        assemble_matrix("a=data(#2); M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i).Base(#2)(j).a(j))", s.n(), in);
    EXPECT_LT(max_difference(inside, outside), 1e-14);
    const vec x = field(s.mf, [](const base_node &p, size_type) { return p[0]; });
    EXPECT_NEAR(quadratic_form(inside, x, x), 0.5, 1e-13);

    // A data item kept whole: a_j times the integral of phi_i, so that 1.T.1 is the sum
    // over convexes of |K| (sum of a over K) = 3 (integral of x).
    const asm_col_ws_matrix kept = assemble_matrix("a=data(#2); M(#1,#1)+=comp(Base(#1).a)", s.n(), in);
    EXPECT_NEAR(quadratic_form(kept, ones, ones), 1.5, 1e-13);

    // Data alone: comp(a) is |K| a_j on each convex; with a = 1 each convex adds 3 |K|.
    // Over the boundary, the flux of (x, 0): the integral of x n is (area, 0).
    mesh_region outer;
    outer_faces_of_mesh(s.m, mesh_region::all_convexes().from_mesh(s.m), outer);
    if (!std::string(im).compare(0, 11, "IM_TRIANGLE")) {
      inputs faces = in;
      faces.region = outer;
      const vec flux = assemble_vector("a=data(#2); V(2)+=comp(Base(#2)(j).Normal().a(j))", 2, faces);
      EXPECT_NEAR(flux[0], 1.0, 1e-13);
      EXPECT_NEAR(flux[1], 0.0, 1e-13);
    }

    in.data = {&ones};
    EXPECT_NEAR(dot(assemble_vector("a=data(#2); V(#1)+=comp(a)", s.n(), in), ones), 3.0, 1e-13);
    // Per face, the data of the face's convex times the face's length: 4 faces of the
    // boundary, each adding 3 times its length.
    in.region = outer;
    EXPECT_NEAR(dot(assemble_vector("a=data(#2); V(#1)+=comp(Base(#1).a(j))", s.n(), in), ones), 3 * 4.0, 1e-13);
  }
}

// A data identifier read inside comp() and also written out, while another space of the
// program changes its element from convex to convex (P1 and P2 alternating), so that
// every node is laid out again on every convex: the contraction follows the data's
// layouts and gives what it gives without the other space.
TEST(AsmComputed, DataItemsFollowLayoutsMadeAgain) {
  square s(1);
  mesh_fem mixed(s.m);
  for (size_type cv : s.m.convex_index()) mixed.set_classical_element(cv, short_type(1 + cv % 2));
  const vec a = field(s.mf, [](const base_node &p, size_type) { return 1 + p[0] + 2 * p[1]; });
  const std::string program = "t=data(#1); V(#1)+=comp(Base(#1)(:).t(j)); V$2(#1)+=t";
  std::vector<vec> results;
  for (const char *extra : {"", "; V$3(#2)+=comp(Base(#2))"}) {
    vec v(s.n(), 0.0), copy(s.n(), 0.0), other(mixed.nb_dof(), 0.0);
    generic_assembly ga(program + extra);
    ga.add_mesh_im(s.mim);
    ga.add_mesh_fem(s.mf);
    ga.add_mesh_fem(mixed);
    ga.add_data(new asm_data<vec>(a));
    ga.add_vector_output(new asm_vec<vec>(v));
    ga.add_vector_output(new asm_vec<vec>(copy));
    ga.add_vector_output(new asm_vec<vec>(other));
    ga.assemble(mesh_region::all_convexes());
    results.push_back(v);
    if (*extra) {
      EXPECT_NEAR(dot(other, vec(other.size(), 1.0)), 1.0, 1e-13);
    }
  }
  for (size_type k = 0; k < s.n(); ++k) EXPECT_NEAR(results[1][k], results[0][k], 1e-15);
  // Each convex adds (integral of phi_i) (sum of a on it): summed, |K| times the sum of
  // a on K, 3 times the integral of a = 3 (1 + 1/2 + 1).
  EXPECT_NEAR(dot(results[0], vec(s.n(), 1.0)), 7.5, 1e-13);
}

// On a quadrilateral that is not a parallelogram the transformation is not linear and
// every factor is evaluated on the real element: the per-point contraction gives the
// reduction node's matrix, and u.K.u for u = x (exact in Q2) is the area, 1.05.
TEST(AsmComputed, NonLinearTransformation) {
  mesh m;
  std::vector<base_node> corners = {bgeot_test::pt({0, 0}), bgeot_test::pt({1, 0}), bgeot_test::pt({0, 1}),
                                    bgeot_test::pt({1.2, 0.9})};
  m.add_convex_by_points(bgeot::parallelepiped_geotrans(2, 1), corners);
  mesh_fem q2(m);
  q2.set_classical_element(2);
  mesh_im mim(m);
  mim.assign_method(method("IM_GAUSS_PARALLELEPIPED(2,6)"));
  inputs in;
  in.mfs = {&q2};
  in.mims = {&mim};
  const asm_col_ws_matrix inside = assemble_matrix("M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i))", q2.nb_dof(), in);
  const asm_col_ws_matrix outside = assemble_matrix("M(#1,#1)+=comp(Grad(#1).Grad(#1))(:,i,:,i)", q2.nb_dof(), in);
  EXPECT_LT(max_difference(inside, outside), 1e-14);
  const vec x = field(q2, [](const base_node &p, size_type) { return p[0]; });
  EXPECT_NEAR(quadratic_form(inside, x, x), 1.05, 1e-12);
}

// One element and one method on a straight triangle and on a curved one (a quadratic
// transformation whose hypotenuse bulges by (d, d) at its middle): whichever comes first,
// each convex is integrated on its own transformation. The integral of the base
// functions is the area, 1/2 + (1/2 + 4d/3).
TEST(AsmComputed, TransformationsChangingFromConvexToConvex) {
  const double d = 0.1;
  const std::vector<base_node> straight = {bgeot_test::pt({2, 0}), bgeot_test::pt({3, 0}), bgeot_test::pt({2, 1})};
  const std::vector<base_node> curved = {bgeot_test::pt({0, 0}),         bgeot_test::pt({0.5, 0}),
                                         bgeot_test::pt({1, 0}),         bgeot_test::pt({0, 0.5}),
                                         bgeot_test::pt({0.5 + d, 0.5 + d}), bgeot_test::pt({0, 1})};
  for (bool curved_first : {false, true}) {
    mesh m;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == curved_first)
        m.add_convex_by_points(bgeot::simplex_geotrans(2, 2), curved);
      else
        m.add_convex_by_points(bgeot::simplex_geotrans(2, 1), straight);
    }
    mesh_fem mf(m);
    mf.set_classical_element(1);
    mesh_im mim(m);
    mim.assign_method(method("IM_TRIANGLE(6)"));
    inputs in;
    in.mfs = {&mf};
    in.mims = {&mim};
    const vec v = assemble_vector("V(#1)+=comp(Base(#1))", mf.nb_dof(), in);
    EXPECT_NEAR(dot(v, vec(v.size(), 1.0)), 1.0 + 4 * d / 3, 1e-13) << "curved first: " << curved_first;
  }
}

// Methods alternating from convex to convex (exact on even convexes): the node keeps
// its shape and switches between the per-point contraction and the one after
// integration; the matrix is the one of a single method.
TEST(AsmComputed, MethodsChangingFromConvexToConvex) {
  square mixed(2), approx(2);
  for (size_type cv : mixed.m.convex_index())
    if (cv % 2 == 0) mixed.mim.assign_method(cv, method("IM_EXACT_SIMPLEX(2)"));
  const char *text = "M(#1,#1)+=comp(Grad(#1)(:,i).Grad(#1)(:,i))";
  EXPECT_LT(max_difference(mixed.matrix_of(text), approx.matrix_of(text)), 1e-14);
  const char *with_data = "a=data(#1); V(#1)+=comp(Base(#1)(:).Base(#1)(j).a(j))";
  const vec a = field(mixed.mf, [](const base_node &p, size_type) { return p[0] * p[1]; });
  inputs in;
  in.mfs = {&mixed.mf};
  in.mims = {&mixed.mim};
  in.data = {&a};
  const vec v = assemble_vector(with_data, mixed.n(), in);
  in.mfs = {&approx.mf};
  in.mims = {&approx.mim};
  const vec w = assemble_vector(with_data, approx.n(), in);
  for (size_type k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], w[k], 1e-15);
  EXPECT_NEAR(dot(v, vec(v.size(), 1.0)), 0.25, 1e-14);  // the integral of x y
}

// The run goes over the convexes of the first mesh_im; a second one, of a single method,
// may lack it on some of them, where its term is refused as a convex of no method is,
// also when every convex before had the same key.
TEST(AsmComputed, SecondMeshImWithoutAMethodOnAConvexOfTheRun) {
  struct row {
    const char *what;
    size_type bare;  // the convex without a method of the second mesh_im (none: -1)
    const char *error;
  };
  const row rows[] = {{"a method everywhere", size_type(-1), nullptr},
                      {"none on a middle convex", 3, "Attempt to use IM_NONE integration method in assembly!\n"},
                      {"none on the last convex", 7, "Attempt to use IM_NONE integration method in assembly!\n"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    square s(1);
    mesh_im second(s.m);
    for (size_type cv : s.m.convex_index())
      if (cv != r.bare) second.assign_method(cv, method("IM_TRIANGLE(2)"));
    inputs in;
    in.mfs = {&s.mf};
    in.mims = {&s.mim, &second};
    vec v;
    const std::string msg = message_of([&] { v = assemble_vector("V(#1)+=comp(%2,Base(#1))", s.n(), in); });
    if (r.error) {
      EXPECT_EQ(msg, r.error);
    } else {
      EXPECT_EQ(msg, "<no error>");
      EXPECT_NEAR(sum(v), 1.0, 1e-13);
    }
  }
}

// The gradients of the transformation integrate to |K| K and |K| B^T, B = K (K^T K)^-1,
// on a triangle of the plane and on a triangle lying in space (N = 3, P = 2), where
// GradGTInv has the ranges (P, N) of B^T.
TEST(AsmComputed, GradientsOfTheTransformation) {
  struct row {
    std::vector<std::vector<double>> points;
    std::vector<double> K;    // N x P, column by column
    std::vector<double> Bt;   // P x N, column by column
    double area;
  };
  const row rows[] = {
      {{{0, 0}, {2, 0}, {0, 1}}, {2, 0, 0, 1}, {0.5, 0, 0, 1}, 1.0},
      {{{1, 1}, {2, 1}, {1, 3}}, {1, 0, 0, 2}, {1, 0, 0, 0.5}, 1.0},
      {{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}, {2, 0, 0, 0, 1, 0}, {0.5, 0, 0, 1, 0, 0}, 1.0},
      {{{0, 0, 0}, {0, 0, 3}, {0, 2, 0}}, {0, 0, 3, 0, 2, 0}, {0, 0, 0, 0.5, 1.0 / 3, 0}, 3.0},
  };
  for (const row &r : rows) {
    mesh m;
    for (const auto &p : r.points) {
      base_node x(size_type(p.size()));
      std::copy(p.begin(), p.end(), x.begin());
      m.add_point(x);
    }
    m.add_triangle(0, 1, 2);
    mesh_im mim(m);
    mim.assign_method(method("IM_TRIANGLE(2)"));
    inputs in;
    in.mims = {&mim};
    const size_type N = size_type(r.points[0].size());
    SCOPED_TRACE(N);
    const dense_tensor K = tensor_of("comp(GradGT())", in);
    const dense_tensor Bt = tensor_of("comp(GradGTInv())", in);
    EXPECT_EQ(K.r, (tensor_ranges{N, 2}));
    EXPECT_EQ(Bt.r, (tensor_ranges{2, N}));
    for (size_type k = 0; k < r.K.size(); ++k) {
      EXPECT_NEAR(K.v[k], r.area * r.K[k], 1e-14) << k;
      EXPECT_NEAR(Bt.v[k], r.area * r.Bt[k], 1e-14) << k;
    }
    // A letter on a geometric item sums that index away: the column sums of K.
    const dense_tensor colsum = tensor_of("comp(GradGT()(i,:))", in);
    ASSERT_EQ(colsum.r, (tensor_ranges{2}));
    for (size_type p = 0; p < 2; ++p) {
      double want = 0;
      for (size_type i = 0; i < N; ++i) want += r.area * r.K[i + N * p];
      EXPECT_NEAR(colsum.v[p], want, 1e-14);
    }
  }
}

TEST(AsmComputed, MisplacedOrMisshapedItemsAreRefused) {
  square s(1);
  mesh_fem v2(s.m, 2);
  v2.set_classical_element(1);
  const vec a(s.n(), 1.0);
  struct row {
    const char *text;
    const char *message_start;
  };
  const row rows[] = {
      {"a=data(#1); V(#1)+=comp(a.Base(#1))",
       "error: data tensors inside comp() cannot be intermixed with Grad() and Base() etc., they must appear LAST"},
      {"V(#1)+=comp(Base(#1)(i,j))",
       "tensor error: wrong number of indexes for the 1th argument of the reduction "},
      {"a=data(#1); V(#1)+=comp(Base(#1).a(i,j))",
       "tensor error: wrong number of indexes for the 2th argument of the reduction "},
      // A tensor with structural zeros cannot be read whole inside the integral.
      {"t=comp(vBase(#2)); V(#1)+=comp(Base(#1).t(j,k))",
       "tensor error: aaarg inline reduction will explode with non-full tensors. Complain to the author, I was too "
       "lazy to do that properly"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    vec v(s.n(), 0.0);
    generic_assembly ga(r.text);
    ga.add_mesh_im(s.mim);
    ga.add_mesh_fem(s.mf);
    ga.add_mesh_fem(v2);
    ga.add_data(new asm_data<vec>(a));
    ga.add_vector_output(new asm_vec<vec>(v));
    const std::string m = message_of([&] { ga.assemble(mesh_region::all_convexes()); });
    EXPECT_EQ(m.substr(0, std::strlen(r.message_start)), r.message_start) << m;
    // A failed run writes nothing.
    EXPECT_EQ(v, vec(s.n(), 0.0));
  }
}

// ------------------------------------------------------------------ nonlinear terms

namespace {

// c(i, j) = 1 + i + 10 j, of sizes (2, 3), at every point.
struct constant_term : nonlinear_elem_term {
  bgeot::multi_index sz{2, 3};
  int computed = 0;
  const bgeot::multi_index &sizes() const override { return sz; }
  void compute(const element_eval_context &, bgeot::base_tensor &t) override {
    ++computed;
    for (size_type j = 0; j < 3; ++j)
      for (size_type i = 0; i < 2; ++i) t[i + 2 * j] = 1.0 + i + 10.0 * j;
  }
};

// The value at the point of a scalar field given by its dof values on a space, read with
// the context's element (which must be the space's element on the convex).
struct field_reader {
  const mesh_fem *mf;
  const vec *U;
  bgeot::base_tensor phi;  // kept from point to point: no allocation once sized
  double value(const element_eval_context &ctx) {
    EXPECT_EQ(ctx.element(), mf->element_of_convex(ctx.convex_num()));
    ctx.base_value(phi);
    const dof_span dofs = mf->dofs_of_convex(ctx.convex_num());
    double u = 0;
    for (size_type j = 0; j < dofs.size(); ++j) u += phi[j] * (*U)[dofs[j]];
    return u;
  }
};

// u^2, u read on the term's first space.
struct square_term : nonlinear_elem_term {
  field_reader u;
  bgeot::multi_index sz{1};
  square_term(const mesh_fem &mf, const vec &U) : u{&mf, &U, {}} {}
  const bgeot::multi_index &sizes() const override { return sz; }
  void compute(const element_eval_context &ctx, bgeot::base_tensor &t) override {
    const double x = u.value(ctx);
    t[0] = x * x;
  }
};

// u1 u2 u3 on three spaces: u2 and u3 are read when their parts are prepared, u1 when the
// term is computed; the calls are logged (part number, 0 for compute).
struct product_term : nonlinear_elem_term {
  std::vector<field_reader> fields;
  double prepared[3] = {0, 0, 0};
  std::vector<int> log;
  bgeot::multi_index sz{1};
  const bgeot::multi_index &sizes() const override { return sz; }
  void prepare(const element_eval_context &ctx, size_type part) override {
    log.push_back(int(part));
    prepared[part] = fields[part].value(ctx);
  }
  void compute(const element_eval_context &ctx, bgeot::base_tensor &t) override {
    log.push_back(0);
    t[0] = fields[0].value(ctx) * prepared[1] * prepared[2];
  }
};

} // namespace

TEST(AsmComputed, NonlinearTerms) {
  square s(2);
  inputs in;
  in.mfs = {&s.mf};
  in.mims = {&s.mim};
  const vec ones(s.n(), 1.0);

  // A constant tensor times the base functions: summed over the dofs, c times the area;
  // contracted outside or inside the integral alike.
  constant_term c;
  in.terms = {&c};
  for (const char *text : {"V(2,3)+=comp(NonLin(#1).Base(#1))(:,:,k)", "V(2,3)+=comp(NonLin(#1).Base(#1)(k))",
                           "V(2,3)+=comp(NonLin$1(#1)(:,:).Base(#1)(k))"}) {
    SCOPED_TRACE(text);
    c.computed = 0;
    const vec v = assemble_vector(text, 6, in);
    for (size_type j = 0; j < 3; ++j)
      for (size_type i = 0; i < 2; ++i) EXPECT_NEAR(v[i + 2 * j], 1.0 + i + 10.0 * j, 1e-13);
    // Once per integration point: 8 triangles of IM_TRIANGLE(6)'s 12 points.
    EXPECT_EQ(c.computed, 8 * 12);
  }

  // Twice in one term, still computed once per point: the sum of c(i, j)^2 times the area.
  c.computed = 0;
  EXPECT_NEAR(dot(assemble_vector("V(#1)+=comp(NonLin(#1)(i,j).NonLin(#1)(i,j).Base(#1)(:))", s.n(), in), ones),
              1 + 4 + 121 + 144 + 441 + 484, 1e-11);
  EXPECT_EQ(c.computed, 8 * 12);

  // u^2 for u = x: its integral (against the partition of unity) and its moment with x.
  const vec x = field(s.mf, [](const base_node &p, size_type) { return p[0]; });
  square_term sq(s.mf, x);
  in.terms = {&sq};
  const vec v = assemble_vector("V(#1)+=comp(NonLin(#1).Base(#1))(1,:)", s.n(), in);
  EXPECT_NEAR(dot(v, ones), 1.0 / 3, 1e-13);
  EXPECT_NEAR(dot(v, x), 1.0 / 4, 1e-13);
  // The same through the per-point contraction, with the term written second.
  const vec w = assemble_vector("V(#1)+=comp(Base(#1)(:).NonLin(#1)(i))", s.n(), in);
  for (size_type k = 0; k < s.n(); ++k) EXPECT_NEAR(w[k], v[k], 1e-15);

  // Exact integration cannot evaluate a term.
  square exact(2, "IM_EXACT_SIMPLEX(2)");
  inputs ex = in;
  ex.mfs = {&exact.mf};
  ex.mims = {&exact.mim};
  EXPECT_EQ(message_of([&] { assemble_vector("V(#1)+=comp(NonLin(#1).Base(#1))(1,:)", exact.n(), ex); }),
            "For nonlinear terms you have to use approximated integration");
}

// A term on three spaces (P2, P1, P2 fields u1 = 1 + x, u2 = y, u3 = x y): at each point
// its further spaces are prepared, the last first, each with its own element in the
// context, then the term is computed once. The integral of u1 u2 u3 = (1 + x) x y^2 is
// 1/6 + 1/9.
TEST(AsmComputed, NonlinearTermOnSeveralSpaces) {
  square s(2);
  mesh_fem p1(s.m), p2(s.m);
  p1.set_classical_element(1);
  p2.set_classical_element(2);
  const vec u1 = field(s.mf, [](const base_node &p, size_type) { return 1 + p[0]; });
  const vec u2 = field(p1, [](const base_node &p, size_type) { return p[1]; });
  const vec u3 = field(p2, [](const base_node &p, size_type) { return p[0] * p[1]; });
  product_term t;
  t.fields = {field_reader{&s.mf, &u1, {}}, field_reader{&p1, &u2, {}}, field_reader{&p2, &u3, {}}};
  inputs in;
  in.mfs = {&s.mf, &p1, &p2};
  in.mims = {&s.mim};
  in.terms = {&t};
  const vec ones(s.n(), 1.0);
  for (const char *text : {"V(#1)+=comp(NonLin(#1,#2,#3).Base(#1))(1,:)", "V(#1)+=comp(NonLin(#1,#2,#3)(i).Base(#1))"}) {
    SCOPED_TRACE(text);
    t.log.clear();
    EXPECT_NEAR(dot(assemble_vector(text, s.n(), in), ones), 1.0 / 6 + 1.0 / 9, 1e-13);
    ASSERT_EQ(t.log.size(), 3u * 8 * 12);
    for (size_type k = 0; k < t.log.size(); k += 3) {
      ASSERT_EQ(t.log[k], 2);
      ASSERT_EQ(t.log[k + 1], 1);
      ASSERT_EQ(t.log[k + 2], 0);
    }
  }
}

// Sizes are products of ranges: 31 factors of 3 dofs, or an outer product of 20 terms,
// are refused on the first convex, before anything of that size is made (they overflowed
// 32-bit offsets, then failed to allocate).
TEST(AsmComputed, TooLargeTensorsAreRefused) {
  square s(1);
  std::string factors = "Base(#1)", ones;
  for (int k = 1; k < 31; ++k) {
    factors += ".Base(#1)";
    ones += ",1";
  }
  std::string outer = "t(:)";
  for (int k = 1; k < 20; ++k) outer += ".t(:)";
  const struct {
    std::string text, node;
  } rows[] = {
      {"V(#1)+=comp(" + factors + ")(:" + ones + ")", ("comp(" + factors + ")").substr(0, 256) + "..."},
      {"t=comp(Base(#1)); print " + outer, outer},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    const std::string m = message_of([&] { s.vector_of(r.text); });
    EXPECT_EQ(m.find("tensor error: " + r.node + " is too large: ranges "), 0u) << m;
    EXPECT_NE(m.find(" hold more than 2147483647 values"), std::string::npos) << m;
  }
}

// A coefficient on a data space, reduced against a comp() term standing first in its
// reduction, is contracted by the term itself. It must give the matrix of the same
// reduction written through an identifier (a separate reduction node), on every kind of
// convex, space and region, and x.K.x = |grad u|^2 times the integral of a over the
// region for u = x + 0.3 y (a = 1 + x + 2 y, its P0 form taken at the centres has the
// same integral; a reduced data space is the constant 2; a data space missing on some
// convexes gives them nothing). Rows sum to 0.
TEST(AsmComputed, CoefficientTakenOverByTheTerm) {
  struct row {
    const char *name;
    size_type dim;
    bool quads;          // right half of the square in quadrilaterals (not affine)
    short_type k, data_k;
    size_type qdim;
    bool left_half;      // the region: the convexes of x < 1/2
    bool reduced;        // the data space reduced to one constant
    bool data_left;      // the data space only on the convexes of x < 1/2
    const char *im;
    double integral;     // of a over the region
  };
  const row rows[] = {
      {"P1, P0 data", 2, false, 1, 0, 1, false, false, false, "IM_TRIANGLE(1)", 2.5},
      {"P2, P1 data", 2, false, 2, 1, 1, false, false, false, "IM_TRIANGLE(6)", 2.5},
      {"P1, P1 data, exact method", 2, false, 1, 1, 1, false, false, false, "IM_EXACT_SIMPLEX(2)", 2.5},
      {"3-D P1, P0 data", 3, false, 1, 0, 1, false, false, false, "IM_TETRAHEDRON(1)", 2.5},
      {"3-D P2, P1 data", 3, false, 2, 1, 1, false, false, false, "IM_TETRAHEDRON(5)", 2.5},
      {"triangles and quadrilaterals, P0 data", 2, true, 1, 0, 1, false, false, false, nullptr, 2.5},
      {"triangles and quadrilaterals, P1 data", 2, true, 2, 1, 1, false, false, false, nullptr, 2.5},
      {"a region, P0 data", 2, false, 1, 0, 1, true, false, false, "IM_TRIANGLE(2)", 1.125},
      {"3-D region, P1 data", 3, false, 1, 1, 1, true, false, false, "IM_TETRAHEDRON(2)", 1.125},
      {"vector space, P1 data", 2, false, 1, 1, 2, false, false, false, "IM_TRIANGLE(2)", 2.5},
      {"vector space, P0 data, quadrilaterals", 2, true, 1, 0, 2, false, false, false, nullptr, 2.5},
      {"reduced data space", 2, false, 1, 1, 1, false, true, false, "IM_TRIANGLE(2)", 2.0},
      {"data on half of the mesh", 2, false, 1, 0, 1, false, false, true, "IM_TRIANGLE(2)", 1.125},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    mesh m;
    if (c.quads) {
      // Left column: two triangles per cell; right column: quadrilaterals.
      for (double y0 : {0.0, 0.5}) {
        const auto p = [&](double x, double y) { return bgeot_test::pt({x, y0 + y}); };
        m.add_convex_by_points(bgeot::simplex_geotrans(2, 1), std::vector<base_node>{p(0, 0), p(0.5, 0), p(0, 0.5)});
        m.add_convex_by_points(bgeot::simplex_geotrans(2, 1),
                               std::vector<base_node>{p(0.5, 0), p(0.5, 0.5), p(0, 0.5)});
        m.add_convex_by_points(bgeot::parallelepiped_geotrans(2, 1),
                               std::vector<base_node>{p(0.5, 0), p(1, 0), p(0.5, 0.5), p(1, 0.5)});
      }
    } else
      space_test::unit_mesh(m, std::vector<size_type>(c.dim, 2));
    mesh_fem mf(m, dim_type(c.qdim)), mfd(m);
    dal::bit_vector left;  // the convexes of x < 1/2
    for (size_type cv : m.convex_index()) {
      bool in = true;
      for (const base_node &x : m.points_of_convex(cv)) in = in && x[0] <= 0.5;
      if (in) left.add(cv);
    }
    mf.set_classical_element(c.k);
    if (c.data_left)
      mfd.set_classical_element(left, c.data_k);
    else
      mfd.set_classical_element(c.data_k);
    mesh_im mim(m);
    for (size_type cv : m.convex_index())
      mim.assign_method(cv, method(c.im ? c.im
                                        : m.nb_points_of_convex(cv) == 3 ? "IM_TRIANGLE(6)"
                                                                          : "IM_GAUSS_PARALLELEPIPED(2,6)"));
    vec a = field(mfd, [](const base_node &p, size_type) { return 1 + p[0] + 2 * p[1]; });
    if (c.reduced) {
      lavo::dense_matrix<double> E(mfd.nb_dof(), 1), R(1, mfd.nb_dof());
      for (size_type i = 0; i < mfd.nb_dof(); ++i) E(i, 0) = 1;
      R(0, 0) = 1;
      mfd.set_reduction_matrices(R, E);
      a = {2.0};
    }
    inputs in;
    in.mfs = {&mf, &mfd};
    in.mims = {&mim};
    in.data = {&a};
    if (c.left_half) {
      in.region = mesh_region();
      for (size_type cv : left) in.region.add(cv);
    }
    const std::string product = c.qdim == 1 ? "comp(Grad(#1).Grad(#1).Base(#2))" : "comp(vGrad(#1).vGrad(#1).Base(#2))";
    const std::string letters = c.qdim == 1 ? "(:,i,:,i,j)" : "(:,k,i,:,k,i,j)";
    const asm_col_ws_matrix taken =
        assemble_matrix("a=data(#2); M(#1,#1)+=sym(" + product + letters + ".a(j))", mf.nb_dof(), in);
    const asm_col_ws_matrix general =
        assemble_matrix("a=data(#2); t=" + product + "; M(#1,#1)+=sym(t" + letters + ".a(j))", mf.nb_dof(), in);
    EXPECT_LT(max_difference(taken, general), 1e-13);
    const vec u = field(mf, [](const base_node &p, size_type q) { return q == 0 ? p[0] + 0.3 * p[1] : 0.0; });
    EXPECT_NEAR(quadratic_form(taken, u, u), 1.09 * c.integral, 1e-12);
    if (c.qdim == 1) {
      for (double r : apply(taken, mf, [](double, double) { return 1.0; })) EXPECT_NEAR(r, 0.0, 1e-12);
    }
  }
}

// Index ranges that do not match are refused with the reduction's own message, taken
// over by the term or not.
TEST(AsmComputed, CoefficientOfAnotherSpaceIsRefusedAsByTheReduction) {
  square s(1);
  mesh_fem p0(s.m);
  p0.set_classical_element(0);
  const vec a(p0.nb_dof(), 1.0);
  inputs in;
  in.mfs = {&s.mf, &p0};
  in.mims = {&s.mim};
  in.data = {&a};
  const std::string taken = message_of(
      [&] { assemble_matrix("a=data(#2); M(#1,#1)+=comp(Grad(#1).Grad(#1).Base(#1))(:,i,:,i,j).a(j)", s.n(), in); });
  const std::string general = message_of([&] {
    assemble_matrix("a=data(#2); t=comp(Grad(#1).Grad(#1).Base(#1)); M(#1,#1)+=t(:,i,:,i,j).a(j)", s.n(), in);
  });
  EXPECT_EQ(taken, "inconsistent dimensions for reduction index j(1 != 3)");
  EXPECT_EQ(taken, general);
}
