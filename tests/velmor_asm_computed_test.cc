#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bgeot_test_util.h"
#include "velmor/velmor_fem_context.h"
#include "velmor_asm_test_util.h"
#include "velmor/velmor_asm_outputs.h"
#include "velmor/velmor_integration.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"
#include "velmor/velmor_mesh_region.h"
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
dense_tensor tensor_of(const std::string &text, const inputs &in) {
  generic_assembly ga("V(1)+=" + text);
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
          if (k == 1 && f.directions == 0)
            for (size_type j = 0; j < nb; ++j) EXPECT_NEAR(s.v[j], 1.0 / 6, 1e-15);  // P1 on the unit triangle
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
      if (r.same_matrix_as_previous) EXPECT_LT(max_difference(K, previous), 1e-14);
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
