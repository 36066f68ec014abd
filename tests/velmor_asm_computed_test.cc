#include <gtest/gtest.h>

#include <cmath>

#include "bgeot_test_util.h"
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

TEST(AsmComputed, ItemsNotEvaluatedYetSayIt) {
  square s(1);
  mesh_fem v2(s.m, 2);
  v2.set_classical_element(1);
  vec v(v2.nb_dof() * 2, 0.0);
  generic_assembly ga("V(#1,2)+=comp(vBase(#1))");
  ga.add_mesh_im(s.mim);
  ga.add_mesh_fem(v2);
  ga.add_vector_output(new asm_vec<vec>(v));
  EXPECT_EQ(message_of([&] { ga.assemble(mesh_region::all_convexes()); }),
            "error: this comp() item cannot be evaluated in this build");
}
