// Elements of cubic or linear pieces on a split reference convex: the C1 HCT triangle
// (three cubic pieces around the centroid) and QUADC1 quadrilateral (four cubic pieces
// around the centre), each with its reduced form whose side dofs are replaced by the
// mean of the gradients at the side's ends, and the linear triangle with a
// piecewise-linear bubble. The C1 transformation matrices orient the side normals by
// (pi, pi^2).
#include <memory>
#include <sstream>
#include <vector>

#include "core/core_error.h"
#include "mesh/bgeot_poly_composite.h"
#include "fem/velmor_fem_builders.h"
#include "fem/velmor_fem_transform.h"

namespace velmor {

using namespace fem_builder;

namespace {

// The functions of the pieces, base function f on piece j at position nb_pieces * f + j.
const char *const hct_functions =
      "-1 + 9*x + 9*y - 15*x^2 - 30*x*y - 15*y^2 + 7*x^3 + 21*x^2*y + 21*x*y^2 + 7*y^3;1 - 3*x^2 - 3*y^2 + 3*x^3 - 3*x^2*y + 2*y^3;1 - 3*x^2 - 3*y^2 + 2*x^3 - 3*x*y^2 + 3*y^3;"
      "-1/6 + 5/2*x - 9/2*x^2 - 4*x*y + 1/2*y^2 + 13/6*x^3 + 4*x^2*y + 3/2*x*y^2 - 1/3*y^3;x - 1/2*x^2 - 3*x*y - 7/6*x^3 + 2*x^2*y + 2*x*y^2;x - 2*x^2 - 3/2*y^2 + x^3 - 1/2*x*y^2 + 7/3*y^3;"
      "-1/6 + 5/2*y + 1/2*x^2 - 4*x*y - 9/2*y^2 - 1/3*x^3 + 3/2*x^2*y + 4*x*y^2 + 13/6*y^3;y - 3/2*x^2 - 2*y^2 + 7/3*x^3 - 1/2*x^2*y + y^3;y - 3*x*y - 1/2*y^2 + 2*x^2*y + 2*x*y^2 - 7/6*y^3;"
      "1 - 9/2*x - 9/2*y + 9*x^2 + 15*x*y + 6*y^2 - 9/2*x^3 - 21/2*x^2*y - 21/2*x*y^2 - 5/2*y^3;3*x^2 - 5/2*x^3 + 3/2*x^2*y;3*x^2 - 2*x^3 + 3/2*x*y^2 - 1/2*y^3;"
      "-1/6 + 3/4*x + 3/4*y - 2*x^2 - 5/2*x*y - y^2 + 17/12*x^3 + 7/4*x^2*y + 7/4*x*y^2 + 5/12*y^3;-x^2 + 13/12*x^3 - 1/4*x^2*y;-x^2 + x^3 - 1/4*x*y^2 + 1/12*y^3;"
      "2/3 - 13/4*x - 11/4*y + 9/2*x^2 + 19/2*x*y + 7/2*y^2 - 23/12*x^3 - 23/4*x^2*y - 25/4*x*y^2 - 17/12*y^3;-1/2*x^2 + 5/12*x^3 + 9/4*x^2*y;-x*y + 1/2*y^2 + 2*x^2*y + 7/4*x*y^2 - 13/12*y^3;"
      "1 - 9/2*x - 9/2*y + 6*x^2 + 15*x*y + 9*y^2 - 5/2*x^3 - 21/2*x^2*y - 21/2*x*y^2 - 9/2*y^3;3*y^2 - 1/2*x^3 + 3/2*x^2*y - 2*y^3;3*y^2 + 3/2*x*y^2 - 5/2*y^3;"
      "2/3 - 11/4*x - 13/4*y + 7/2*x^2 + 19/2*x*y + 9/2*y^2 - 17/12*x^3 - 25/4*x^2*y - 23/4*x*y^2 - 23/12*y^3;1/2*x^2 - x*y - 13/12*x^3 + 7/4*x^2*y + 2*x*y^2;-1/2*y^2 + 9/4*x*y^2 + 5/12*y^3;"
      "-1/6 + 3/4*x + 3/4*y - x^2 - 5/2*x*y - 2*y^2 + 5/12*x^3 + 7/4*x^2*y + 7/4*x*y^2 + 17/12*y^3;-y^2 + 1/12*x^3 - 1/4*x^2*y + y^3;-y^2 - 1/4*x*y^2 + 13/12*y^3;"
      "-sqrt(2)*2/3 + sqrt(2)*3*x + sqrt(2)*3*y - sqrt(2)*4*x^2 - sqrt(2)*10*x*y - sqrt(2)*4*y^2 + sqrt(2)*5/3*x^3 + sqrt(2)*7*x^2*y + sqrt(2)*7*x*y^2 + sqrt(2)*5/3*y^3;sqrt(2)*1/3*x^3 - sqrt(2)*x^2*y;-sqrt(2)*x*y^2 + sqrt(2)*1/3*y^3;"
      "2/3 - 2*x - 4*y + 2*x^2 + 8*x*y + 6*y^2 - 2/3*x^3 - 4*x^2*y - 6*x*y^2 - 8/3*y^3;2*x^2 - 4*x*y - 10/3*x^3 + 4*x^2*y + 4*x*y^2;-2*y^2 + 2*x*y^2 + 8/3*y^3;"
      "2/3 - 4*x - 2*y + 6*x^2 + 8*x*y + 2*y^2 - 8/3*x^3 - 6*x^2*y - 4*x*y^2 - 2/3*y^3;-2*x^2 + 8/3*x^3 + 2*x^2*y;-4*x*y + 2*y^2 + 4*x^2*y + 4*x*y^2 - 10/3*y^3;";

const char *const quadc1_functions =
      "2 - 3*x - 3*y + 6*x*y + x^3 - 3*x^2*y;1 - 3*x^2 - 3*y^2 + x^3 + 3*x^2*y + 2*y^3;2 - 3*x - 3*y + 6*x*y - 3*x*y^2 + y^3;1 - 3*x^2 - 3*y^2 + 2*x^3 + 3*x*y^2 + y^3;"
      "1/6 + 1/2*x - y - 3/2*x^2 + 2*x*y + 5/6*x^3 - x^2*y;x - 1/2*x^2 - 3*x*y + 1/6*x^3 + x^2*y + 2*x*y^2;1/6 + 1/2*x - y - x*y + 3/2*y^2 + 1/2*x*y^2 - 2/3*y^3;x - 2*x^2 - 3/2*y^2 + x^3 + 3/2*x*y^2 + 2/3*y^3;"
      "1/6 - x + 1/2*y + 3/2*x^2 - x*y - 2/3*x^3 + 1/2*x^2*y;y - 3/2*x^2 - 2*y^2 + 2/3*x^3 + 3/2*x^2*y + y^3;1/6 - x + 1/2*y + 2*x*y - 3/2*y^2 - x*y^2 + 5/6*y^3;y - 3*x*y - 1/2*y^2 + 2*x^2*y + x*y^2 + 1/6*y^3;"
      "-1 + 3*x + 3*y - 6*x*y - 3*y^2 - x^3 + 3*x^2*y + 2*y^3;3*x^2 - x^3 - 3*x^2*y;-1 + 3*x + 3*y - 6*x*y - 3*y^2 + 3*x*y^2 + y^3;3*x^2 - 2*x^3 - 3*x*y^2 + y^3;"
      "-2/3 + 1/2*x + 2*y - x*y - 2*y^2 + 1/6*x^3 - x^2*y + 2*x*y^2;-x^2 + 5/6*x^3 + x^2*y;-2/3 + 1/2*x + 2*y - x*y - 2*y^2 + 1/2*x*y^2 + 2/3*y^3;-x^2 + x^3 + 3/2*x*y^2 - 2/3*y^3;"
      "-5/6 + x + 5/2*y + 1/2*x^2 - 3*x*y - 2*y^2 - 2/3*x^3 + 3/2*x^2*y + y^3;-1/2*x^2 + 2/3*x^3 + 1/2*x^2*y;-5/6 + x + 5/2*y - 2*x*y - 5/2*y^2 + x*y^2 + 5/6*y^3;-x*y + 1/2*y^2 + 2*x^2*y - x*y^2 + 1/6*y^3;"
      "-1 + 3*x + 3*y - 3*x^2 - 6*x*y + x^3 + 3*x^2*y;3*y^2 + x^3 - 3*x^2*y - 2*y^3;-1 + 3*x + 3*y - 3*x^2 - 6*x*y + 2*x^3 + 3*x*y^2 - y^3;3*y^2 - 3*x*y^2 - y^3;"
      "-5/6 + 5/2*x + y - 5/2*x^2 - 2*x*y + 5/6*x^3 + x^2*y;1/2*x^2 - x*y + 1/6*x^3 - x^2*y + 2*x*y^2;-5/6 + 5/2*x + y - 2*x^2 - 3*x*y + 1/2*y^2 + x^3 + 3/2*x*y^2 - 2/3*y^3;-1/2*y^2 + 1/2*x*y^2 + 2/3*y^3;"
      "-2/3 + 2*x + 1/2*y - 2*x^2 - x*y + 2/3*x^3 + 1/2*x^2*y;-y^2 - 2/3*x^3 + 3/2*x^2*y + y^3;-2/3 + 2*x + 1/2*y - 2*x^2 - x*y + 2*x^2*y - x*y^2 + 1/6*y^3;-y^2 + x*y^2 + 5/6*y^3;"
      "1 - 3*x - 3*y + 3*x^2 + 6*x*y + 3*y^2 - x^3 - 3*x^2*y - 2*y^3;-x^3 + 3*x^2*y;1 - 3*x - 3*y + 3*x^2 + 6*x*y + 3*y^2 - 2*x^3 - 3*x*y^2 - y^3;3*x*y^2 - y^3;"
      "-2/3 + 3/2*x + 2*y - x^2 - 3*x*y - 2*y^2 + 1/6*x^3 + x^2*y + 2*x*y^2;5/6*x^3 - x^2*y;-2/3 + 3/2*x + 2*y - x^2 - 3*x*y - 2*y^2 + x^3 + 3/2*x*y^2 + 2/3*y^3;1/2*x*y^2 - 2/3*y^3;"
      "-2/3 + 2*x + 3/2*y - 2*x^2 - 3*x*y - y^2 + 2/3*x^3 + 3/2*x^2*y + y^3;-2/3*x^3 + 1/2*x^2*y;-2/3 + 2*x + 3/2*y - 2*x^2 - 3*x*y - y^2 + 2*x^2*y + x*y^2 + 1/6*y^3;-x*y^2 + 5/6*y^3;"
      "4/3 - 2*x - 4*y + 4*x*y + 4*y^2 + 2/3*x^3 - 4*x*y^2;-2/3*x^3;4/3 - 2*x - 4*y + 4*x*y + 4*y^2 - 2*x*y^2 - 4/3*y^3;-2*x*y^2 + 4/3*y^3;"
      "-2/3 + 2*x - 2*x^2 + 2/3*x^3;2*x^2 - 4*x*y - 2/3*x^3 + 4*x*y^2;-2/3 + 2*x - 4*x*y + 2*y^2 + 2*x*y^2 - 4/3*y^3;-2*y^2 + 2*x*y^2 + 4/3*y^3;"
      "4/3 - 4*x - 2*y + 4*x^2 + 4*x*y - 4/3*x^3 - 2*x^2*y;4/3*x^3 - 2*x^2*y;4/3 - 4*x - 2*y + 4*x^2 + 4*x*y - 4*x^2*y + 2/3*y^3;-2/3*y^3;"
      "-2/3 + 2*y + 2*x^2 - 4*x*y - 4/3*x^3 + 2*x^2*y;-2*x^2 + 4/3*x^3 + 2*x^2*y;-2/3 + 2*y - 2*y^2 + 2/3*y^3;-4*x*y + 2*y^2 + 4*x^2*y - 2/3*y^3;";

// What distinguishes the two kinds: the reference convex and its split, the number of
// vertices (and of sides), the ends of each side and the texts.
struct c1_kind {
  unsigned nv;
  std::vector<std::vector<double>> points;
  std::vector<std::vector<size_type>> pieces;
  std::vector<std::pair<unsigned, unsigned>> side_ends;
  std::vector<std::vector<double>> side_midpoints;
  const char *functions;
  const char *dimension_error, *warning_name;
};

const c1_kind &hct_kind() {
  static const c1_kind k{3,
                         {{1. / 3, 1. / 3}, {0, 0}, {1, 0}, {0, 1}},
                         {{0, 2, 3}, {0, 3, 1}, {0, 1, 2}},
                         {{1, 2}, {0, 2}, {0, 1}},
                         {{0.5, 0.5}, {0, 0.5}, {0.5, 0}},
                         hct_functions,
                         "Sorry, this version of HCT element works only on dimension two.",
                         "HCT_triangle"};
  return k;
}

const c1_kind &quadc1_kind() {
  static const c1_kind k{4,
                         {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}},
                         {{1, 3, 4}, {2, 0, 4}, {3, 2, 4}, {0, 1, 4}},
                         {{1, 3}, {0, 2}, {2, 3}, {0, 1}},
                         {{1, 0.5}, {0, 0.5}, {0.5, 1}, {0.5, 0}},
                         quadc1_functions,
                         "Sorry, this version of QUADC1 element works only on dimension two.",
                         "FVS_quadrilateral"};
  return k;
}

base_node node_of(const std::vector<double> &c) { return base_node(c[0], c[1]); }

// A split of the reference convex that an element owns, and its functions read piece by
// piece: function f on piece j is item np * f + j of the text.
struct owned_split {
  bgeot::basic_mesh mesh;
  bgeot::mesh_precomposite split;

  explicit owned_split(const c1_kind &k) {
    for (const auto &q : k.points) mesh.add_point(node_of(q));
    for (const auto &t : k.pieces) mesh.add_convex(bgeot::simplex_geotrans(2, 1), t.begin());
    split = bgeot::mesh_precomposite(mesh);
  }
  owned_split(const owned_split &) = delete;
  owned_split &operator=(const owned_split &) = delete;

  std::vector<bgeot::polynomial_composite> functions(const char *text, size_type nf) const {
    std::istringstream s(text);
    const size_type np = split.nb_convex();
    std::vector<bgeot::polynomial_composite> f(nf, bgeot::polynomial_composite(split, false));
    for (size_type i = 0; i < nf; ++i)
      for (size_type j = 0; j < np; ++j) f[i].set_poly_of_subelt(j, bgeot::polynomial_read(2, s));
    return f;
  }
};

// The settings both forms share: reference convex, flags, and the vertex dofs.
class c1_composite_base : public fem<bgeot::polynomial_composite> {
public:
  size_type nb_base_functions(size_type) const override { return 4 * kind_.nv; }

protected:
  const c1_kind &kind_;

  explicit c1_composite_base(const c1_kind &k) : kind_(k) {
    reference_convex_ = k.nv == 3 ? bgeot::simplex_of_reference(2) : bgeot::parallelepiped_of_reference(2);
    dim_ = 2;
    target_dim_ = 1;
    is_polynomial_composite_ = true;
    estimated_degree_ = 5;
    reset_node_structure();
    const dof_description_ref v = lagrange_dof_description(2), dx = derivative_dof_description(2, 0),
                              dy = derivative_dof_description(2, 1);
    // Vertex i of the reference convex is point i of the split for QUADC1, i + 1 for HCT.
    for (unsigned i = 0; i < k.nv; ++i) {
      const base_node p = node_of(k.points[k.nv == 3 ? i + 1 : i]);
      add_dof_node(v, p);
      add_dof_node(dx, p);
      add_dof_node(dy, p);
    }
  }
};

// The full element.
class c1_composite_fem : public c1_composite_base {
public:
  explicit c1_composite_fem(const c1_kind &k) : c1_composite_base(k), split_(k) {
    const dof_description_ref dn = normal_derivative_dof_description();
    for (const auto &m : k.side_midpoints) add_dof_node(dn, node_of(m));
    base_ = split_.functions(k.functions, 4 * k.nv);
  }

  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override {
    // The whole row count: a G of 258 rows is not one of 2.
    if (G.nrows() != 2) LAVO_THROW_ERROR(kind_.dimension_error);
    transform_scratch &s = scratch();
    s.nodes.refresh(pgt, *this, true);
    hermite_blocks(M, G, pgt, *this, s, 2, 3, kind_.nv, kind_.dimension_error);
    normal_derivative_part(M, G, pgt, s, 3 * kind_.nv, kind_.nv, kind_.warning_name, &edge_normals_);
  }

  /// The oriented unit normals of the sides of the last real convex.
  const std::vector<bgeot::base_small_vector> &edge_normals() const { return edge_normals_; }
  const std::vector<bgeot::polynomial_composite> &functions() const { return base_; }

private:
  owned_split split_;
  mutable std::vector<bgeot::base_small_vector> edge_normals_;

  // One set of caches per kind: both kinds alternate on mixed meshes.
  transform_scratch &scratch() const {
    static transform_scratch hct, quadc1;
    return kind_.nv == 3 ? hct : quadc1;
  }
};

// The reduced element: the vertex dofs only, the side functions folded into them.
class reduced_c1_composite_fem : public c1_composite_base {
public:
  reduced_c1_composite_fem(const c1_kind &k, const pfem &full)
      : c1_composite_base(k), full_(full), full_fem_(dynamic_cast<const c1_composite_fem &>(*full)) {
    base_ = full_fem_.functions();
    const size_type nf = 4 * k.nv, nd = 3 * k.nv;
    reduction_.resize(nf, nd);
    for (size_type i = 0; i < nd; ++i) reduction_(i, i) = 1;
    full_matrix_.resize(nf, nf);
  }

  void transformation_matrix(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt) const override {
    full_fem_.transformation_matrix(full_matrix_, G, pgt);
    const unsigned nv = kind_.nv;
    const std::vector<bgeot::base_small_vector> &n = full_fem_.edge_normals();
    for (unsigned r = 0; r < nv; ++r)
      for (unsigned a : {kind_.side_ends[r].first, kind_.side_ends[r].second}) {
        reduction_(3 * nv + r, 3 * a + 1) = n[r][0] / 2;
        reduction_(3 * nv + r, 3 * a + 2) = n[r][1] / 2;
      }
    const size_type nd = 3 * nv, nf = 4 * nv;
    if (M.nrows() != nd || M.ncols() != nf) LAVO_THROW_ERROR("dimensions mismatch");
    // M = reduction^T full: the identity part of the reduction copies the vertex rows,
    // the side rows add their multiples.
    for (size_type k = 0; k < nf; ++k)
      for (size_type i = 0; i < nd; ++i) {
        double v = full_matrix_(i, k);
        for (size_type r = 0; r < nv; ++r) v += reduction_(nd + r, i) * full_matrix_(nd + r, k);
        M(i, k) = v;
      }
  }

private:
  pfem full_; // keeps the split the functions refer to
  const c1_composite_fem &full_fem_;
  mutable base_matrix reduction_, full_matrix_;
};

// The linear triangle with the piecewise-linear hat of the HCT split as a bubble.
class p1_bubble_triangle : public fem<bgeot::polynomial_composite> {
public:
  p1_bubble_triangle() : split_(hct_kind()) {
    reference_convex_ = bgeot::simplex_of_reference(2);
    dim_ = 2;
    is_equivalent_ = true;
    is_polynomial_composite_ = true;
    estimated_degree_ = 3;
    reset_node_structure();
    const dof_description_ref v = lagrange_dof_description(2);
    add_dof_node(v, base_node(0, 0));
    add_dof_node(v, base_node(1, 0));
    add_dof_node(v, base_node(0, 1));
    add_dof_node(bubble_dof_description(2), base_node(1. / 3, 1. / 3));
    base_ = split_.functions("1-x-y;1-x-y;1-x-y;x;x;x;y;y;y;3-3*x-3*y;3*x;3*y;", 4);
  }

private:
  owned_split split_;
};

} // namespace

pfem p1_piecewise_linear_bubble_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 0);
  return with_dependencies(new p1_bubble_triangle(), deps);
}

pfem hct_triangle_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 0);
  return with_dependencies(new c1_composite_fem(hct_kind()), deps);
}

pfem reduced_hct_triangle_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 0);
  return with_dependencies(new reduced_c1_composite_fem(hct_kind(), fem_from_name("FEM_HCT_TRIANGLE")), deps);
}

pfem quadc1_composite_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 0);
  return with_dependencies(new c1_composite_fem(quadc1_kind()), deps);
}

pfem reduced_quadc1_composite_fem_builder(fem_param_list &params, fem_dependency_list &deps) {
  check_count(params, 0);
  return with_dependencies(new reduced_c1_composite_fem(quadc1_kind(), fem_from_name("FEM_QUADC1_COMPOSITE")),
                           deps);
}

} // namespace velmor
