// Elements whose dofs include derivatives: the cubic Hermite elements (segment,
// triangle, tetrahedron), the Argyris triangle and the Morley triangle. Their
// transformation matrices carry the reference derivative dofs to the real convex; the
// normal-derivative dofs are oriented by the fixed direction (pi, pi^2), so that the
// two triangles sharing an edge agree on it.
#include <cmath>
#include <sstream>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "fem/velmor_fem_builders.h"
#include "fem/velmor_fem_transform.h"

namespace velmor {

using namespace fem_builder;

namespace {

// The shared settings of the three kinds: a polynomial scalar element on the reference
// simplex of dimension d whose functions are read from one text.
class derivative_dof_fem : public fem<base_poly> {
protected:
  // Fixes the settings before any dof exists. The derived constructor then adds its dofs and reads
  // its functions, in that order, because read_functions takes its count from the dofs already
  // added.
  derivative_dof_fem(dim_type d, short_type degree) {
    reference_convex_ = bgeot::simplex_of_reference(d);
    dim_ = reference_convex_->structure()->dim();
    is_polynomial_ = true;
    estimated_degree_ = degree;
    reset_node_structure();
  }
  // The order of kinds is the order of the dof numbers at this node, and the transformation
  // matrices address rows and columns by that order. Swapping two kinds means changing the matrix
  // code and the order of the polynomials as well.
  void add_dofs(const base_node &node, std::initializer_list<dof_description_ref> kinds) {
    for (dof_description_ref d : kinds) add_dof_node(d, node);
  }
  // Polynomial i of the text becomes the base function of dof i. The count is nb_dof(0), so a call
  // placed before the last add_dofs would leave the remaining dofs without a function.
  void read_functions(const char *text) {
    std::istringstream s(text);
    base_.clear();
    for (size_type i = 0; i < nb_dof(0); ++i) base_.push_back(bgeot::polynomial_read(dim_, s));
  }
};

base_node point(double x) { return filled_node(1, x); }
base_node point(double x, double y) { return base_node(x, y); }
base_node point(double x, double y, double z) { return base_node(x, y, z); }

} // namespace

// ---------------------------------------------------------------- Hermite

class hermite_segment__ : public derivative_dof_fem {
public:
  // Dofs 0 and 2 are the values at the ends, 1 and 3 the derivatives there. For instance x*(x -
  // 1)^2 has slope 1 at 0, and value 0 and slope 0 at 1, which makes it function 1.
  hermite_segment__() : derivative_dof_fem(1, 3) {
    const dof_description_ref v = lagrange_dof_description(1), dx = derivative_dof_description(1, 0);
    add_dofs(point(0), {v, dx});
    add_dofs(point(1), {v, dx});
    read_functions("(1 - x)^2*(2*x + 1); x*(x - 1)*(x - 1); x*x*(3  - 2*x); x*x*(x - 1);");
  }
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override;
};

void hermite_segment__::transformation_matrix(base_matrix &M, const base_matrix &G,
                                              const pgeometric_trans &pgt) const {
  // Static, so its contents outlive the call: the direction r below is rebuilt only when the
  // number of space dimensions changes.
  static transform_scratch s;
  s.nodes.refresh(pgt, *this, false);
  const size_type N = G.nrows();
  if (s.r.size() != N) {
    // r = (1, e, e^2, ...): the fixed direction the tangents are signed by.
    s.r.resize(N);
    for (size_type i = 0; i < N; ++i) s.r[i] = std::exp(double(i));
  }
  // The value dofs do not change under the map, so rows 0 and 2 stay as in the identity; only the
  // two derivative entries are overwritten.
  lavo::copy(lavo::identity_matrix(), M);
  // The signed length of the tangent at a node.
  auto tangent = [&](size_type node) {
    s.nodes.jacobian(G, node, s.K);
    // On a line the Jacobian already carries its sign: a segment mapped from 2 to 5 gives 3, from
    // 5 to 2 gives -3.
    if (N == 1) return s.K(0, 0);
    double norm = 0, ps = 0;
    for (size_type i = 0; i < N; ++i) {
      norm += s.K(i, 0) * s.K(i, 0);
      ps += s.K(i, 0) * s.r[i];
    }
    // In more dimensions the derivative dof is taken along the tangent turned to the side of r, so
    // that segments meeting at a node with opposite parametrisations use the same direction. With
    // N = 2 and tangent (3, -4), ps is 3 - 4e, about -7.87, and the result is -5.
    return ps < 0 ? -std::sqrt(norm) : std::sqrt(norm);
  };
  // The argument is a dof number, used to find the node: dof 1 sits at 0 and dof 3 at 1. A linear
  // map has one tangent, so the second evaluation is skipped.
  const double t1 = tangent(1);
  M(1, 1) = t1;
  M(3, 3) = pgt->is_linear() ? t1 : tangent(3);
}

// Fills M for dofs laid out vertex by vertex, each vertex holding its value and then its d first
// derivatives, stride dofs in all. Rows belong to the real dofs and columns to the reference
// functions. By the chain rule the reference derivative b is the sum over a of K(a, b) times the
// real derivative a, which gives the block K unchanged. A map x = 2 xi, y = 3 eta puts 2 in the dx
// row and 3 in the dy row. Dofs after the vertices keep their identity rows.
void hermite_blocks(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt, const virtual_fem &f,
                    transform_scratch &s, size_type d, size_type stride, size_type nv, const char *dimension_error) {
  // The blocks are d by d, so K must be square; a triangle lying in three-dimensional space gives
  // a G of 3 rows and is refused here.
  if (G.nrows() != d) LAVO_THROW_ERROR(dimension_error);
  s.nodes.refresh(pgt, f, false);
  lavo::copy(lavo::identity_matrix(), M);
  // For a linear map this Jacobian serves all vertices and is left in s.K on return. The composite
  // C1 elements depend on that, since normal_derivative_part inverts it next.
  s.nodes.jacobian(G, 0, s.K);
  for (size_type i = 0; i < nv; ++i) {
    if (i > 0 && !pgt->is_linear()) s.nodes.jacobian(G, i * stride, s.K);
    for (size_type a = 0; a < d; ++a)
      for (size_type b = 0; b < d; ++b) M(1 + i * stride + a, 1 + i * stride + b) = s.K(a, b);
  }
}

// Dofs 0 to 8 are value, dx and dy at the three vertices; dof 9 is the value at the centroid,
// whose function 27xy(1 - x - y) equals 1 there and vanishes on the whole boundary.
class hermite_triangle__ : public derivative_dof_fem {
public:
  hermite_triangle__() : derivative_dof_fem(2, 3) {
    const dof_description_ref v = lagrange_dof_description(2), dx = derivative_dof_description(2, 0),
                              dy = derivative_dof_description(2, 1);
    add_dofs(point(0, 0), {v, dx, dy});
    add_dofs(point(1, 0), {v, dx, dy});
    add_dofs(point(0, 1), {v, dx, dy});
    add_dofs(point(1. / 3, 1. / 3), {v});
    read_functions("(1 - x - y)*(1 + x + y - 2*x*x - 11*x*y - 2*y*y);"
                   "x*(1 - x - y)*(1 - x - 2*y);"
                   "y*(1 - x - y)*(1 - 2*x - y);"
                   "-2*x*x*x + 7*x*x*y + 7*x*y*y + 3*x*x - 7*x*y;"
                   "x*x*x - 2*x*x*y - 2*x*y*y - x*x + 2*x*y;"
                   "x*y*(2*x + y - 1);"
                   "7*x*x*y + 7*x*y*y - 2*y*y*y + 3*y*y - 7*x*y;"
                   "x*y*(x + 2*y - 1);"
                   "y*y*y - 2*y*y*x - 2*y*x*x - y*y + 2*x*y;"
                   "27*x*y*(1 - x - y);");
  }
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override {
    static transform_scratch s;
    hermite_blocks(M, G, pgt, *this, s, 2, 3, 3, "Sorry, this version of hermite element works only in dimension two.");
  }
};

// Dofs 0 to 15 are the value and three derivatives at each vertex. Dofs 16 to 19 are values at the
// centroids of the four faces, starting with the slanted one, and their matrix rows stay those of
// the identity.
class hermite_tetrahedron__ : public derivative_dof_fem {
public:
  hermite_tetrahedron__() : derivative_dof_fem(3, 3) {
    const dof_description_ref v = lagrange_dof_description(3), dx = derivative_dof_description(3, 0),
                              dy = derivative_dof_description(3, 1), dz = derivative_dof_description(3, 2);
    add_dofs(point(0, 0, 0), {v, dx, dy, dz});
    add_dofs(point(1, 0, 0), {v, dx, dy, dz});
    add_dofs(point(0, 1, 0), {v, dx, dy, dz});
    add_dofs(point(0, 0, 1), {v, dx, dy, dz});
    const double t = 1. / 3;
    add_dofs(point(t, t, t), {v});
    add_dofs(point(0, t, t), {v});
    add_dofs(point(t, 0, t), {v});
    add_dofs(point(t, t, 0), {v});
    // The adjacent literals join into one text and may break in the middle of a polynomial; only
    // the semicolons separate functions.
    read_functions(
        "1 - 3*x*x - 13*x*y - 13*x*z - 3*y*y - 13*y*z - 3*z*z + 2*x*x*x+ 13*x*x*y + 13*x*x*z + 13*x*y*y + "
        "33*x*y*z + 13*x*z*z + 2*y*y*y+ 13*y*y*z + 13*y*z*z + 2*z*z*z;x - 2*x*x - 3*x*y - 3*x*z + x*x*x + "
        "3*x*x*y + 3*x*x*z + 2*x*y*y+ 4*x*y*z + 2*x*z*z;y - 3*x*y - 2*y*y - 3*y*z + 2*x*x*y + 3*x*y*y + "
        "4*x*y*z+ y*y*y + 3*y*y*z + 2*y*z*z;z - 3*x*z - 3*y*z - 2*z*z + 2*x*x*z + 4*x*y*z + 3*x*z*z+ 2*y*y*z + "
        "3*y*z*z + z*z*z;3*x*x - 7*x*y - 7*x*z - 2*x*x*x + 7*x*x*y + 7*x*x*z + 7*x*y*y+ 7*x*y*z + 7*x*z*z;-x*x + "
        "2*x*y + 2*x*z + x*x*x - 2*x*x*y - 2*x*x*z - 2*x*y*y- 2*x*y*z - 2*x*z*z;-x*y + 2*x*x*y + x*y*y;-x*z + "
        "2*x*x*z + x*z*z;-7*x*y + 3*y*y - 7*y*z + 7*x*x*y + 7*x*y*y + 7*x*y*z - 2*y*y*y+ 7*y*y*z + "
        "7*y*z*z;-x*y + x*x*y + 2*x*y*y;2*x*y - y*y + 2*y*z - 2*x*x*y - 2*x*y*y - 2*x*y*z + y*y*y- 2*y*y*z - "
        "2*y*z*z;-y*z + 2*y*y*z + y*z*z;-7*x*z - 7*y*z + 3*z*z + 7*x*x*z + 7*x*y*z + 7*x*z*z + 7*y*y*z+ 7*y*z*z - "
        "2*z*z*z;-x*z + x*x*z + 2*x*z*z;-y*z + y*y*z + 2*y*z*z;2*x*z + 2*y*z - z*z - 2*x*x*z - 2*x*y*z - "
        "2*x*z*z - 2*y*y*z- 2*y*z*z + z*z*z;27*x*y*z;27*y*z - 27*x*y*z - 27*y*y*z - 27*y*z*z;27*x*z - "
        "27*x*x*z - 27*x*y*z - 27*x*z*z;27*x*y - 27*x*x*y - 27*x*y*y - 27*x*y*z;");
  }
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override {
    static transform_scratch s;
    hermite_blocks(M, G, pgt, *this, s, 3, 4, 4,
                   "Sorry, this version of hermite element works only on dimension three.");
  }
};

pfem hermite_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 1);
  check_numbers(params);
  // No integer test: 2.5 is the triangle.
  const double d = std::floor(params[0].num() + 0.01);
  pfem pf;
  if (d == 1) pf = new hermite_segment__();
  else if (d == 2) pf = new hermite_triangle__();
  else if (d == 3) pf = new hermite_tetrahedron__();
  else LAVO_THROW_ERROR("Sorry, Hermite element in dimension " << d << " not available");
  return with_dependencies(pf, deps);
}

// ---------------------------------------------------------------- Argyris and Morley

void normal_derivative_part(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt, transform_scratch &s,
                            size_type E, size_type nv, const char *name, std::vector<bgeot::base_small_vector> *normals) {
  static const double pi = std::acos(-1.0), omega[2] = {pi, pi * pi};
  const size_type nbf = M.ncols();
  const bool linear = pgt->is_linear();
  // The inversion is in place, so it happens once here for a linear map; a second one would bring
  // the Jacobian back.
  if (linear) bgeot::small_inverse(s.K);
  s.W.resize(nv, nbf);
  // The work array w below has four entries.
  LAVO_ASSERT_THROW(nv <= 4, "at most 4 edges");
  if (normals && normals->size() != nv) normals->assign(nv, bgeot::base_small_vector(2));
  for (size_type r = 0; r < nv; ++r) {
    if (!linear) {
      s.nodes.jacobian(G, E + r, s.K);
      bgeot::small_inverse(s.K);
    }
    // Side r must be the one that carries dof E + r, which is why the elements add their midpoints
    // in the order of the reference sides.
    const bgeot::base_small_vector &nu = pgt->normals()[r];
    // Normals map by the transposed inverse Jacobian, then need rescaling. With x = 2 xi, y = eta,
    // the slanted side's (1, 1) becomes (0.5, 1), which is indeed perpendicular to the real side
    // direction (-2, 1).
    double n[2] = {s.K(0, 0) * nu[0] + s.K(1, 0) * nu[1], s.K(0, 1) * nu[0] + s.K(1, 1) * nu[1]};
    const double norm = std::sqrt(n[0] * n[0] + n[1] * n[1]);
    n[0] /= norm;
    n[1] /= norm;
    const double p = n[0] * omega[0] + n[1] * omega[1];
    // Two elements sharing a side start from opposite outward normals and end with the same one:
    // (0.8, -0.6) has p of about -3.41 and is flipped, while (-0.8, 0.6) is kept.
    if (p < 0) n[0] = -n[0], n[1] = -n[1];
    if (normals) (*normals)[r][0] = n[0], (*normals)[r][1] = n[1];
    // When the normal is nearly perpendicular to omega, rounding can decide the sign of p, so
    // neighbours might choose differently. This only warns; the computation goes on.
    if (std::fabs(p) < 1e-8) LAVO_WARNING(2, name << " : The normal orientation may be not correct");
    // The reference direction whose derivative equals the real derivative along n, so the
    // reference gradients can be used as they are.
    const double v0 = s.K(0, 0) * n[0] + s.K(0, 1) * n[1], v1 = s.K(1, 0) * n[0] + s.K(1, 1) * n[1];
    const base_tensor &g = s.nodes.pfp->gradient(E + r);
    double *W = s.W.data();
    // W(r, j) is the real normal derivative of reference function j at side node r. The gradient
    // holds all first components, then all second ones.
    for (size_type j = 0; j < nbf; ++j) W[r + nv * j] = g[j] * v0 + g[j + nbf] * v1;
  }
  s.A.resize(nv, nv);
  for (size_type r = 0; r < nv; ++r)
    for (size_type c = 0; c < nv; ++c) s.A(r, c) = s.W(r, E + c);
  bgeot::small_inverse(s.A);
  // The transpose comes from M having functions in rows while W has them in columns. On the
  // unmoved reference triangle the side x = 0 has outward normal (-1, 0), flipped to (1, 0); its
  // function has derivative 1 outwards, so its diagonal entry becomes -1.
  for (size_type r = 0; r < nv; ++r)
    for (size_type c = 0; c < nv; ++c) M(E + r, E + c) = s.A(c, r);
  // Rows of M are strided in its column storage; the edge columns of the rows below E
  // are still 0 here, so only the first E columns count.
  const double *W = s.W.data(), *A = s.A.data();
  double *Md = M.data();
  const size_type nr = M.nrows();
  double w[4];
  // For each vertex function, w is minus the normal derivatives it has so far, and the inverse of
  // A turns that into the multiples of the side functions that cancel them.
  for (size_type j = 0; j < E; ++j) {
    for (size_type r = 0; r < nv; ++r) w[r] = 0;
    for (size_type c = 0; c < E; ++c) {
      const double m = Md[j + nr * c];
      if (m == 0) continue;
      for (size_type r = 0; r < nv; ++r) w[r] -= W[r + nv * c] * m;
    }
    for (size_type r = 0; r < nv; ++r) {
      double z = 0;
      for (size_type c = 0; c < nv; ++c) z += A[r + nv * c] * w[c];
      Md[j + nr * (E + r)] = z;
    }
  }
}


// Each vertex holds six dofs in the order value, dx, dy, dxx, dxy, dyy, so vertex i starts at 6i;
// the three normal derivatives at the midpoints are dofs 18 to 20.
class argyris_triangle__ : public derivative_dof_fem {
public:
  argyris_triangle__();
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override;
};

argyris_triangle__::argyris_triangle__() : derivative_dof_fem(2, 5) {
  const dof_description_ref v = lagrange_dof_description(2), dx = derivative_dof_description(2, 0),
                            dy = derivative_dof_description(2, 1), dxx = second_derivative_dof_description(0, 0),
                            dxy = second_derivative_dof_description(1, 0),
                            dyy = second_derivative_dof_description(1, 1), dn = normal_derivative_dof_description();
  for (const base_node &p : {point(0, 0), point(1, 0), point(0, 1)}) add_dofs(p, {v, dx, dy, dxx, dxy, dyy});
  add_dofs(point(0.5, 0.5), {dn});
  add_dofs(point(0, 0.5), {dn});
  add_dofs(point(0.5, 0), {dn});
  read_functions(
      "1 - 10*x^3 - 10*y^3 + 15*x^4 - 30*x*x*y*y+ 15*y*y*y*y - 6*x^5 + 30*x*x*x*y*y + 30*x*x*y*y*y - 6*y^5;x - "
      "6*x*x*x - 11*x*y*y + 8*x*x*x*x + 10*x*x*y*y+ 18*x*y*y*y - 3*x*x*x*x*x + x*x*x*y*y - 10*x*x*y*y*y - "
      "8*x*y*y*y*y;y - 11*x*x*y - 6*y*y*y + 18*x*x*x*y + 10*x*x*y*y+ 8*y*y*y*y - 8*x*x*x*x*y - 10*x*x*x*y*y + "
      "x*x*y*y*y - 3*y*y*y*y*y;0.5*x*x - 1.5*x*x*x + 1.5*x*x*x*x - 1.5*x*x*y*y- 0.5*x*x*x*x*x + 1.5*x*x*x*y*y + "
      "x*x*y*y*y;x*y - 4*x*x*y - 4*x*y*y + 5*x*x*x*y + 10*x*x*y*y+ 5*x*y*y*y - 2*x*x*x*x*y - 6*x*x*x*y*y - "
      "6*x*x*y*y*y - 2*x*y*y*y*y;0.5*y*y - 1.5*y*y*y - 1.5*x*x*y*y + 1.5*y*y*y*y + x*x*x*y*y+ 1.5*x*x*y*y*y - "
      "0.5*y*y*y*y*y;10*x^3 - 15*x^4 + 15*x*x*y*y + 6*x^5 - 15*x*x*x*y*y - 15*x*x*y*y*y;-4*x*x*x + 7*x*x*x*x - "
      "3.5*x*x*y*y - 3*x*x*x*x*x + 3.5*x*x*x*y*y+ 3.5*x*x*y*y*y;-5*x*x*y + 14*x*x*x*y + 18.5*x*x*y*y - "
      "8*x*x*x*x*y- 18.5*x*x*x*y*y - 13.5*x*x*y*y*y;0.5*x*x*x - x*x*x*x + 0.25*x*x*y*y + 0.5*x*x*x*x*x- "
      "0.25*x*x*x*y*y - 0.25*x*x*y*y*y;x*x*y - 3*x*x*x*y - 3.5*x*x*y*y + 2*x*x*x*x*y + 3.5*x*x*x*y*y+ "
      "2.5*x*x*y*y*y;1.25*x*x*y*y - 0.75*x*x*x*y*y - 1.25*x*x*y*y*y;10*y*y*y + 15*x*x*y*y - 15*y^4 - "
      "15*x*x*x*y*y - 15*x*x*y*y*y + 6*y^5;-5*x*y*y + 18.5*x*x*y*y + 14*x*y*y*y - 13.5*x*x*x*y*y- "
      "18.5*x*x*y*y*y - 8*x*y*y*y*y;-4*y*y*y - 3.5*x*x*y*y + 7*y*y*y*y + 3.5*x*x*x*y*y+ 3.5*x*x*y*y*y - "
      "3*y*y*y*y*y;1.25*x*x*y*y - 1.25*x*x*x*y*y - 0.75*x*x*y*y*y;x*y*y - 3.5*x*x*y*y - 3*x*y*y*y + "
      "2.5*x*x*x*y*y + 3.5*x*x*y*y*y+ 2*x*y*y*y*y;0.5*y*y*y + 0.25*x*x*y*y - y*y*y*y - 0.25*x*x*x*y*y- "
      "0.25*x*x*y*y*y + 0.5*y*y*y*y*y;sqrt(2) * (-8*x*x*y*y + 8*x*x*x*y*y + 8*x*x*y*y*y);-16*x*y*y + "
      "32*x*x*y*y + 32*x*y*y*y - 16*x*x*x*y*y- 32*x*x*y*y*y - 16*x*y*y*y*y;-16*x*x*y + 32*x*x*x*y + 32*x*x*y*y "
      "- 16*x*x*x*x*y- 32*x*x*x*y*y - 16*x*x*y*y*y;");
}

void argyris_triangle__::transformation_matrix(base_matrix &M, const base_matrix &G,
                                               const pgeometric_trans &pgt) const {
  if (G.nrows() != 2) LAVO_THROW_ERROR("Sorry, this version of argyris element works only on dimension two.");
  static transform_scratch s;
  s.nodes.refresh(pgt, *this, true);
  lavo::copy(lavo::identity_matrix(), M);
  const bool linear = pgt->is_linear();
  s.nodes.jacobian(G, 0, s.K);
  for (size_type i = 0; i < 3; ++i) {
    const size_type B = 6 * i;
    if (i > 0 && !linear) s.nodes.jacobian(G, B, s.K);
    for (size_type a = 0; a < 2; ++a)
      for (size_type b = 0; b < 2; ++b) M(B + 1 + a, B + 1 + b) = s.K(a, b);
    // On a curved map a reference second derivative also contains real first derivatives, weighted
    // by the second derivatives of the map. For a linear map these entries stay 0 from the
    // identity.
    if (!linear) {
      // Second derivatives of the map: d2 x_j / d xi_a d xi_b in column a + 2 b.
      const base_matrix &h = s.nodes.pgp->hessians_at(B);
      s.H.resize(2, h.ncols());
      bgeot::small_mult(G, h, s.H);
      // Columns 1 and 2 of H both hold the mixed derivative, so column 2 is left out.
      for (size_type j = 0; j < 2; ++j) {
        M(B + 1 + j, B + 3) = s.H(j, 0);
        M(B + 1 + j, B + 4) = s.H(j, 1);
        M(B + 1 + j, B + 5) = s.H(j, 3);
      }
    }
    // Column by column, the chain rule for the reference second derivatives, the first being a^2
    // dxx + 2ac dxy + c^2 dyy. The factor 2 sits in the dxy row because that dof stands for both
    // mixed terms. With x = xi + eta, y = eta the last column is 1, 2, 1; for u = xy, where only
    // dxy = 1 is constant and nonzero, it gives 2, as does differentiating (xi + eta) eta twice in
    // eta.
    const double a = s.K(0, 0), b = s.K(0, 1), c = s.K(1, 0), d = s.K(1, 1);
    M(B + 3, B + 3) = a * a;
    M(B + 3, B + 4) = a * b;
    M(B + 3, B + 5) = b * b;
    M(B + 4, B + 3) = 2 * a * c;
    M(B + 4, B + 4) = b * c + a * d;
    M(B + 4, B + 5) = 2 * b * d;
    M(B + 5, B + 3) = c * c;
    M(B + 5, B + 4) = c * d;
    M(B + 5, B + 5) = d * d;
  }
  // Comes last because it reads the finished vertex rows to cancel their normal derivatives.
  normal_derivative_part(M, G, pgt, s, 18, 3, "Argyris");
}

// Dofs 0 to 2 are the vertex values and 3 to 5 the normal derivatives at the midpoints. The side
// functions are scaled to unit derivative along the outward reference normal, hence the sqrt(2)/2
// on the slanted side.
class morley_triangle__ : public derivative_dof_fem {
public:
  morley_triangle__() : derivative_dof_fem(2, 2) {
    const dof_description_ref v = lagrange_dof_description(2), dn = normal_derivative_dof_description();
    add_dofs(point(0, 0), {v});
    add_dofs(point(1, 0), {v});
    add_dofs(point(0, 1), {v});
    add_dofs(point(0.5, 0.5), {dn});
    add_dofs(point(0, 0.5), {dn});
    add_dofs(point(0.5, 0), {dn});
    read_functions("1 - x - y + 2*x*y;  (x + y + x^2 - 2*x*y - y^2)/2;(x + y - x^2 - 2*x*y + y^2)/2;((x+y)^2 - x - "
                   "y)*sqrt(2)/2;  x*(x-1);  y*(y-1);");
  }
  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override {
    if (G.nrows() != 2) LAVO_THROW_ERROR("Sorry, this version of morley element works only on dimension two.");
    static transform_scratch s;
    s.nodes.refresh(pgt, *this, true);
    lavo::copy(lavo::identity_matrix(), M);
    // Needed for linear maps, where normal_derivative_part inverts this Jacobian; for others it
    // computes one per side.
    s.nodes.jacobian(G, 0, s.K);
    normal_derivative_part(M, G, pgt, s, 3, 3, "Morley");
  }
};

pfem argyris_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  if (!params.empty()) LAVO_THROW_ERROR("Bad number of parameters");
  return with_dependencies(new argyris_triangle__(), deps);
}

pfem morley_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  if (!params.empty()) LAVO_THROW_ERROR("Bad number of parameters");
  return with_dependencies(new morley_triangle__(), deps);
}

} // namespace velmor
