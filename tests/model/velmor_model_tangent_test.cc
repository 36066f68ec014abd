// The model's tangent matrix in its two forms: the compressed columns the assembly builds
// (bricks summed block by block, cancelled entries not stored, transposed blocks of
// symmetric terms) against the sum of the bricks' matrices, the column matrix made from
// it on demand and back, and the linear solvers on either form.
#include "model/velmor_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "mesh/velmor_mesh.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_model_solvers.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "integration/velmor_integration.h"
#include "velmor_model_test_util.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using model_test::dense;
using model_test::fixed_brick;

namespace {

template <typename T> std::vector<T> dense_of(const lavo::csc_matrix<T> &C) {
  std::vector<T> d(size_t(C.nrows()) * C.ncols());
  for (size_type j = 0; j < C.ncols(); ++j)
    for (size_type p = C.jc[j]; p < C.jc[j + 1]; ++p) d[C.ir[p] + size_t(C.nrows()) * j] = C.pr[p];
  return d;
}

// Rows strictly increasing in every column, no stored zero: the pattern a column matrix of
// write vectors would hold.
template <typename T> bool canonical(const lavo::csc_matrix<T> &C) {
  for (size_type j = 0; j < C.ncols(); ++j)
    for (size_type p = C.jc[j]; p < C.jc[j + 1]; ++p) {
      if (C.pr[p] == T(0)) return false;
      if (p > C.jc[j] && C.ir[p - 1] >= C.ir[p]) return false;
    }
  return true;
}

template <typename T> double distance(const std::vector<T> &a, const std::vector<T> &b) {
  EXPECT_EQ(a.size(), b.size());
  double d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, double(std::abs(a[i] - b[i])));
  return d;
}

template <typename T> size_t nonzeros(const std::vector<T> &d) {
  return size_t(std::count_if(d.begin(), d.end(), [](const T &v) { return v != T(0); }));
}

boost::intrusive_ptr<fixed_brick> fixed(std::vector<std::vector<double>> mats, std::vector<std::vector<double>> vecs,
                                        bool linear = true, bool complex = false) {
  boost::intrusive_ptr<fixed_brick> b(new fixed_brick(linear, true, complex));
  b->mats = std::move(mats);
  b->vecs = std::move(vecs);
  return b;
}

// u (3 unknowns) and a multiplier v (1), in this order in the system: two linear bricks on
// (u, u) whose sum cancels entry (0,0) and fills new ones (the second one complex in a
// complex model), a symmetric (u, v) term that also adds its transpose, and a nonlinear
// brick on (u, u), dropped after every assembly.
template <typename M> void add_bricks(M &md) {
  md.add_fixed_size_variable("u", 3);
  md.add_fixed_size_variable("v", 1);
  md.add_brick(fixed({{1.5, 0, 2, -1, 4, 0, 0, 0.25, 3}}, {{0, 0, 0}}), {"u"}, {}, {term_description("u", "u", true)},
               {}, size_type(-1));
  md.add_brick(fixed({{-1.5, 7, 0, 0, 1, -0.5, 0.5, 0, 1e-3}}, {{0, 0, 0}}, true, true), {"u"}, {},
               {term_description("u", "u", false)}, {}, size_type(-1));
  md.add_brick(fixed({{1, 0, -2}}, {{0, 0, 0}}), {"u", "v"}, {}, {term_description("u", "v", true)}, {}, size_type(-1));
  md.add_brick(fixed({{0, 0, 0, 0, 2, 0, 0, 0, 0}}, {{0, 0, 0}}, false), {"u"}, {}, {term_description("u", "u", true)},
               {}, size_type(-1));
}

// The same sum written out (column-major, 4 x 4: u then v).
std::vector<double> expected_tangent() {
  return {0,   7,    2, 1,  //
          -1,  7,    -0.5, 0,  //
          0.5, 0.25, 3.001, -2, //
          1,   0,    -2,   0};
}

const lavo::csc_matrix<double> &compressed(const model &md, double) { return md.real_compressed_tangent_matrix(); }
const lavo::csc_matrix<complex_type> &compressed(const model &md, complex_type) {
  return md.complex_compressed_tangent_matrix();
}

// The compressed form holds exactly the nonzero entries of expected.
template <typename T> void check_compressed(const model &md, const std::vector<T> &expected) {
  const lavo::csc_matrix<T> &C = compressed(md, T());
  EXPECT_TRUE(canonical(C));
  EXPECT_EQ(C.nnz(), nonzeros(expected));
  EXPECT_LT(distance(dense_of(C), expected), 1e-13);
  EXPECT_EQ(md.tangent_matrix_nnz(), nonzeros(expected));
}

} // namespace

TEST(ModelTangent, CompressedFormIsTheSumOfTheBricks) {
  model md;
  add_bricks(md);
  md.assembly(assembly_matrix | assembly_rhs);
  check_compressed<double>(md, expected_tangent());
  // The column matrix made from it, and the compressed form made back from that.
  const model_real_sparse_matrix &K = md.real_tangent_matrix();
  EXPECT_EQ(K.nnz(), nonzeros(expected_tangent()));
  EXPECT_LT(distance(dense(K), expected_tangent()), 1e-13);
  EXPECT_EQ(md.tangent_matrix_nnz(), nonzeros(expected_tangent()));
  check_compressed<double>(md, expected_tangent());
  // A new assembly replaces it (the nonlinear brick's term is computed again).
  md.real_tangent_matrix().col(0).write_element(3, 5.0);
  md.assembly(assembly_matrix);
  check_compressed<double>(md, expected_tangent());
  // An assembly of the right-hand side alone keeps the matrix in the form it is in.
  md.assembly(assembly_rhs);
  check_compressed<double>(md, expected_tangent());
  EXPECT_LT(distance(dense(md.real_tangent_matrix()), expected_tangent()), 1e-13);
  md.assembly(assembly_rhs);
  EXPECT_LT(distance(dense(md.real_tangent_matrix()), expected_tangent()), 1e-13);
}

// A real brick and a complex one in a complex model, and a variable added after the
// assembly: the matrix keeps its entries and takes the new size.
TEST(ModelTangent, ComplexModelAndResizing) {
  model md(true);
  add_bricks(md);
  md.assembly(assembly_matrix | assembly_rhs);
  const std::vector<double> real = expected_tangent();
  const std::vector<complex_type> expected(real.begin(), real.end());
  check_compressed<complex_type>(md, expected);

  md.add_fixed_size_variable("w", 1);
  const model_complex_sparse_matrix &K = md.complex_tangent_matrix();
  ASSERT_EQ(K.ncols(), 5u);
  std::vector<complex_type> grown(25);
  for (size_type j = 0; j < 4; ++j)
    for (size_type i = 0; i < 4; ++i) grown[i + 5 * j] = expected[i + 4 * j];
  EXPECT_LT(distance(dense(K), grown), 1e-13);
}

// An empty tangent matrix (no brick) of the model's size in both forms.
TEST(ModelTangent, NoBrick) {
  model md;
  md.add_fixed_size_variable("u", 2);
  md.assembly(assembly_matrix);
  EXPECT_EQ(md.real_compressed_tangent_matrix().ncols(), 2u);
  EXPECT_EQ(md.real_compressed_tangent_matrix().nnz(), 0u);
  EXPECT_EQ(md.real_tangent_matrix().ncols(), 2u);
  EXPECT_EQ(md.real_tangent_matrix().nnz(), 0u);
  // Still empty after a variable is added, whichever form was held: the new size in both.
  for (size_type extra : {3u, 1u}) {
    const size_type n = md.real_tangent_matrix().ncols() + extra;
    md.add_fixed_size_variable("w" + std::to_string(extra), extra);
    EXPECT_EQ(md.real_compressed_tangent_matrix().ncols(), n);
    EXPECT_EQ(md.real_compressed_tangent_matrix().nrows(), n);
    EXPECT_EQ(md.real_compressed_tangent_matrix().nnz(), 0u);
    EXPECT_EQ(md.real_tangent_matrix().ncols(), n);
    EXPECT_EQ(md.real_tangent_matrix().nrows(), n);
    EXPECT_EQ(md.tangent_matrix_nnz(), 0u);
  }
}

namespace {

// -Δu = 1 on the unit square in 6 x 6 cells, P1, u = 0 on the boundary by multipliers or
// by penalization.
struct poisson {
  mesh m;
  mesh_fem mf{m};
  mesh_im mim{m};
  model md;
  poisson(bool complex, bool multipliers) : md(complex) {
    space_test::unit_mesh(m, {6, 6});
    mf.set_classical_element(1);
    mim.assign_method(integration_method_from_name("IM_TRIANGLE(2)"));
    space_test::outer_faces_to_region(m, 1);
    md.add_fem_variable("u", mf);
    add_Laplacian_brick(md, mim, "u");
    if (complex)
      md.add_initialized_fixed_size_data("f", std::vector<complex_type>{{1.0, -2.0}});
    else
      md.add_initialized_fixed_size_data("f", std::vector<double>{1.0});
    add_source_term_brick(md, mim, "u", "f");
    if (multipliers)
      add_Dirichlet_condition_with_multipliers(md, mim, "u", 1u, 1);
    else
      add_Dirichlet_condition_with_penalization(md, mim, "u", 1e10, 1);
    md.assembly(assembly_matrix | assembly_rhs);
  }
};

// x from the compressed form and from the column matrix with the solver of kind k.
template <typename T, typename MAT>
double solve_both_ways(const lavo::csc_matrix<T> &C, const MAT &K, const std::vector<T> &b, linear_solver_kind k) {
  auto s = make_linear_solver<MAT, std::vector<T>>(k);
  std::vector<T> x1(b.size()), x2(b.size());
  lavo::iteration_controller i1(1e-12), i2(1e-12);
  s->solve(C, x1, b, i1);
  s->solve(K, x2, b, i2);
  double scale = 0;
  for (const T &v : x2) scale = std::max(scale, double(std::abs(v)));
  EXPECT_GT(scale, 0.0);
  return distance(x1, x2) / scale;
}

} // namespace

TEST(ModelTangent, SolversTakeEitherForm) {
  const struct {
    bool multipliers;
    linear_solver_kind kind;
  } rows[] = {{true, linear_solver_kind::superlu},     {false, linear_solver_kind::superlu},
              {false, linear_solver_kind::cg_ildlt},   {false, linear_solver_kind::gmres_ilu},
              {false, linear_solver_kind::gmres_ilut}, {true, linear_solver_kind::gmres_ilutp}};
  for (const auto &r : rows) {
    {
      poisson p(false, r.multipliers);
      const lavo::csc_matrix<double> C = p.md.real_compressed_tangent_matrix();
      EXPECT_LT(solve_both_ways(C, solver_real_ws_matrix(p.md.real_tangent_matrix()), p.md.real_rhs(), r.kind), 1e-8)
          << int(r.kind) << " " << r.multipliers;
    }
    if (r.kind == linear_solver_kind::superlu) {
      poisson p(true, r.multipliers);
      const lavo::csc_matrix<complex_type> C = p.md.complex_compressed_tangent_matrix();
      EXPECT_LT(
          solve_both_ways(C, solver_complex_ws_matrix(p.md.complex_tangent_matrix()), p.md.complex_rhs(), r.kind),
          1e-10)
          << r.multipliers;
    }
  }
}

// The whole solve through the compressed form reproduces the solve on the column matrix.
TEST(ModelTangent, StandardSolveMatchesTheColumnMatrixSolve) {
  for (bool multipliers : {true, false}) {
    poisson p(false, multipliers);
    std::vector<double> x(p.md.real_rhs().size());
    lavo::iteration_controller it(1e-12);
    linear_solver_superlu<solver_real_ws_matrix, solver_real_vector>().solve(solver_real_ws_matrix(p.md.real_tangent_matrix()),
                                                                            x, p.md.real_rhs(), it);
    lavo::iteration_controller iter(1e-12);
    lavo::default_newton_line_search ls;
    standard_solve(p.md, iter, rselect_linear_solver(p.md, "superlu"), ls);
    std::vector<double> state(x.size());
    p.md.from_variables(state);
    EXPECT_LT(distance(state, x), 1e-12 * std::max(1.0, distance(x, std::vector<double>(x.size()))));
  }
}
