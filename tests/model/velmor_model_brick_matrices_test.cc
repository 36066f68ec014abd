// The term matrices of the linear bricks (Laplacian, generic elliptic, mass, Dirichlet by
// penalization and by multipliers), now assembled in compressed columns, against the same
// programs added entry by entry into a column matrix of wsvectors: P1 and P2, 2-D and
// 3-D, scalar and vector fields, coefficients on a space, bricks on part of the mesh
// (most columns stay empty), complex models, and the P1 Laplacian of the regular mesh,
// whose entries across the cut diagonals cancel exactly (such entries must not be stored).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "assembly/velmor_asm_outputs.h"
#include "assembly/velmor_assembling_tensors.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_assembling_texts.h"
#include "integration/velmor_integration.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_bricks.h"
#include "model/velmor_models.h"
#include "velmor_space_test_util.h"

using namespace velmor;

namespace {

enum { BOUNDARY = 1, PART = 2 };

// A unit box cut into simplices, u's space (degree k, Qdim q), a P1 scalar space for
// coefficients, the outer faces as BOUNDARY and the convexes of the first corner as PART.
struct box {
  mesh m;
  mesh_fem mf{m}, mf_data{m};
  mesh_im mim{m};
  box(dim_type dim, short_type k, dim_type q) {
    space_test::unit_mesh(m, std::vector<size_type>(dim, dim == 2 ? 6 : 3));
    mf.set_qdim(q);
    mf.set_classical_element(k);
    mf_data.set_classical_element(1);
    mim.assign_method(integration_method_from_name(dim == 2 ? "IM_TRIANGLE(6)" : "IM_TETRAHEDRON(5)"));
    space_test::outer_faces_to_region(m, BOUNDARY);
    mesh_region part = m.region(PART);
    for (size_type cv : m.convex_index()) {
      bool corner = true;
      for (const auto &p : m.points_of_convex(cv)) corner = corner && p[0] < 0.6 && p[1] < 0.6;
      if (corner) part.add(cv);
    }
  }
  // A positive field on the coefficient space, not constant.
  std::vector<double> density() const {
    std::vector<double> r(mf_data.nb_dof());
    for (size_type i = 0; i < r.size(); ++i) r[i] = 1.5 + mf_data.point_of_dof(i)[0] - 0.5 * mf_data.point_of_dof(i)[1];
    return r;
  }
};

// The program `text` on (mim, spaces) added entry by entry into an empty column matrix
// whose rows are the first space's dofs and columns those of space number `cols`.
asm_col_ws_matrix entry_by_entry(const char *text, const mesh_im &mim, std::vector<const mesh_fem *> spaces,
                                 const std::vector<double> *data, const mesh_region &rg, size_t cols = 0) {
  generic_assembly ga(text);
  ga.add_mesh_im(mim);
  for (const mesh_fem *mf : spaces) ga.add_mesh_fem(*mf);
  if (data) ga.add_data(new asm_data<std::vector<double>>(*data));
  asm_col_ws_matrix K(spaces[0]->nb_dof(), spaces[cols]->nb_dof());
  ga.add_matrix_output(new asm_mat<asm_col_ws_matrix>(K));
  ga.assemble(rg);
  return K;
}

// Same size, the same values within 1e-13 of the largest, an entry stored on one side only
// being 0 on the other: where the exact value is 0 (a right angle of the mesh), one road
// may store a rounding's remainder that the other does not (shortcut and program alike are
// exact to rounding).
template <class M> void expect_same(const M &got, const asm_col_ws_matrix &want, double factor, const std::string &what) {
  ASSERT_EQ(got.nrows(), want.nrows()) << what;
  ASSERT_EQ(got.ncols(), want.ncols()) << what;
  double top = 0;
  for (size_type j = 0; j < want.ncols(); ++j)
    for (auto it = want.col(j).begin(); it != want.col(j).end(); ++it) top = std::max(top, std::abs(it.value()));
  ASSERT_GT(top, 0) << what;
  size_type worst = 0;
  std::vector<double> column(want.nrows(), 0.0);
  for (size_type j = 0; j < want.ncols(); ++j) {
    for (auto it = want.col(j).begin(); it != want.col(j).end(); ++it) column[it.index()] = factor * it.value();
    for (auto g = got.col(j).begin(); g != got.col(j).end(); ++g) {
      if (std::abs(g.value() - column[g.index()]) > 1e-13 * std::abs(factor) * top) ++worst;
      column[g.index()] = 0;
    }
    for (auto it = want.col(j).begin(); it != want.col(j).end(); ++it) {
      if (std::abs(column[it.index()]) > 1e-13 * std::abs(factor) * top) ++worst;  // stored by want only
      column[it.index()] = 0;
    }
  }
  EXPECT_EQ(worst, 0u) << what;
}

size_type columns_in_use(const asm_col_ws_matrix &K) {
  size_type n = 0;
  for (size_type j = 0; j < K.ncols(); ++j) n += K.col(j).nnz() != 0;
  return n;
}

struct brick_case {
  const char *name;
  dim_type dim;
  short_type degree;
  dim_type qdim;
};
const brick_case cases[] = {
    {"P1 2-D", 2, 1, 1}, {"P2 2-D", 2, 2, 1}, {"P1 3-D", 3, 1, 1},
    {"P2 3-D", 3, 2, 1}, {"P2 2-D vector", 2, 2, 2}, {"P1 3-D vector", 3, 1, 3},
};

} // namespace

TEST(ModelBrickMatrices, LaplacianAndGenericEllipticMatchTheEntryByEntryPath) {
  for (const brick_case &c : cases) {
    box b(c.dim, c.degree, c.qdim);
    const bool scalar = c.qdim == 1;
    const mesh_region all = mesh_region::all_convexes();
    const asm_col_ws_matrix unit = entry_by_entry(scalar ? asm_text::laplacian_unit : asm_text::vector_laplacian_unit,
                                                  b.mim, {&b.mf}, nullptr, all);
    const std::vector<double> a = b.density();
    const asm_col_ws_matrix field =
        entry_by_entry(scalar ? asm_text::laplacian : asm_text::vector_laplacian, b.mim, {&b.mf, &b.mf_data}, &a, all);
    const asm_col_ws_matrix part = entry_by_entry(scalar ? asm_text::laplacian_unit : asm_text::vector_laplacian_unit,
                                                  b.mim, {&b.mf}, nullptr, b.m.region(PART));
    // The brick on a corner leaves most columns empty.
    ASSERT_LT(2 * columns_in_use(part), part.ncols()) << c.name;

    model md;
    md.add_fem_variable("u", b.mf);
    md.add_initialized_fixed_size_data("c", std::vector<double>{2.5});
    md.add_initialized_fem_data("a", b.mf_data, a);
    const size_type i_unit = add_Laplacian_brick(md, b.mim, "u");
    const size_type i_const = add_generic_elliptic_brick(md, b.mim, "u", "c");
    const size_type i_field = add_generic_elliptic_brick(md, b.mim, "u", "a");
    const size_type i_part = add_Laplacian_brick(md, b.mim, "u", PART);
    md.assembly(assembly_matrix | assembly_rhs);
    expect_same(md.linear_real_matrix_term(i_unit, 0), unit, 1.0, std::string(c.name) + " Laplacian");
    expect_same(md.linear_real_matrix_term(i_const, 0), unit, 2.5, std::string(c.name) + " constant coefficient");
    expect_same(md.linear_real_matrix_term(i_field, 0), field, 1.0, std::string(c.name) + " coefficient field");
    expect_same(md.linear_real_matrix_term(i_part, 0), part, 1.0, std::string(c.name) + " on a part");
  }
}

TEST(ModelBrickMatrices, MassMatchesTheEntryByEntryPath) {
  for (const brick_case &c : cases) {
    box b(c.dim, c.degree, c.qdim);
    const bool scalar = c.qdim == 1;
    const mesh_region all = mesh_region::all_convexes();
    const asm_col_ws_matrix mass =
        entry_by_entry(scalar ? asm_text::mass : asm_text::mass_vector, b.mim, {&b.mf}, nullptr, all);
    const std::vector<double> r = b.density();
    const asm_col_ws_matrix weighted = entry_by_entry(scalar ? asm_text::mass_coeff : asm_text::mass_coeff_vector,
                                                      b.mim, {&b.mf, &b.mf_data}, &r, all);
    model md;
    md.add_fem_variable("u", b.mf);
    md.add_initialized_fem_data("rho", b.mf_data, r);
    const size_type i_mass = add_mass_brick(md, b.mim, "u");
    const size_type i_rho = add_mass_brick(md, b.mim, "u", "rho");
    md.assembly(assembly_matrix | assembly_rhs);
    expect_same(md.linear_real_matrix_term(i_mass, 0), mass, 1.0, std::string(c.name) + " mass");
    expect_same(md.linear_real_matrix_term(i_rho, 0), weighted, 1.0, std::string(c.name) + " weighted mass");
  }
}

// The boundary matrices: u's mass on the outer faces times the coefficient, and the
// coupling between a multiplier space and u (only the boundary columns hold entries).
TEST(ModelBrickMatrices, DirichletBoundaryMatricesMatchTheEntryByEntryPath) {
  for (const brick_case &c : cases) {
    box b(c.dim, c.degree, c.qdim);
    const mesh_region boundary = b.m.region(BOUNDARY);
    const bool scalar = c.qdim == 1;
    const char *two = scalar ? asm_text::mass_two_fems : asm_text::mass_two_fems_vector;
    mesh_fem mf_mult(b.m, c.qdim);
    mf_mult.set_classical_element(1);
    const asm_col_ws_matrix own = entry_by_entry(two, b.mim, {&b.mf, &b.mf}, nullptr, boundary);
    ASSERT_LT(columns_in_use(own), own.ncols()) << c.name;

    model md;
    md.add_fem_variable("u", b.mf);
    md.add_fem_variable("v", b.mf);
    const size_type i_pen = add_Dirichlet_condition_with_penalization(md, b.mim, "u", 1e8, BOUNDARY);
    const size_type i_mult = add_Dirichlet_condition_with_multipliers(md, b.mim, "v", mf_mult, BOUNDARY);
    md.assembly(assembly_matrix | assembly_rhs);
    // The multiplier keeps the boundary dofs only: a reduced space.
    const mesh_fem &kept = md.mesh_fem_of_variable("mult_on_v");
    ASSERT_LT(kept.nb_dof(), mf_mult.nb_dof()) << c.name;
    const asm_col_ws_matrix coupling = entry_by_entry(two, b.mim, {&kept, &b.mf}, nullptr, boundary, 1);
    expect_same(md.linear_real_matrix_term(i_pen, 0), own, 1e8, std::string(c.name) + " penalization");
    expect_same(md.linear_real_matrix_term(i_mult, 0), coupling, 1.0, std::string(c.name) + " multipliers");
  }
}

// A complex model: the Laplacian (real stiffness copied in), the mass (real part
// assembled into the complex matrix) and the penalization, against the real matrices.
TEST(ModelBrickMatrices, ComplexModelMatchesTheRealEntryByEntryPath) {
  for (const brick_case &c : {cases[1], cases[2]}) {
    box b(c.dim, c.degree, c.qdim);
    const mesh_region all = mesh_region::all_convexes();
    const asm_col_ws_matrix unit = entry_by_entry(asm_text::laplacian_unit, b.mim, {&b.mf}, nullptr, all);
    const asm_col_ws_matrix mass = entry_by_entry(asm_text::mass, b.mim, {&b.mf}, nullptr, all);
    const asm_col_ws_matrix own =
        entry_by_entry(asm_text::mass_two_fems, b.mim, {&b.mf, &b.mf}, nullptr, b.m.region(BOUNDARY));
    model md(true);
    md.add_fem_variable("u", b.mf);
    const size_type i_lap = add_Laplacian_brick(md, b.mim, "u");
    const size_type i_mass = add_mass_brick(md, b.mim, "u");
    const size_type i_pen = add_Dirichlet_condition_with_penalization(md, b.mim, "u", 1e6, BOUNDARY);
    md.assembly(assembly_matrix | assembly_rhs);
    auto real_of = [](const model_complex_sparse_matrix &K) {
      asm_col_ws_matrix R(K.nrows(), K.ncols());
      for (size_type j = 0; j < K.ncols(); ++j)
        for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) {
          EXPECT_EQ(it.value().imag(), 0.0);
          R.col(j).w(it.index(), it.value().real());
        }
      return R;
    };
    expect_same(real_of(md.linear_complex_matrix_term(i_lap, 0)), unit, 1.0, std::string(c.name) + " Laplacian");
    expect_same(real_of(md.linear_complex_matrix_term(i_mass, 0)), mass, 1.0, std::string(c.name) + " mass");
    expect_same(real_of(md.linear_complex_matrix_term(i_pen, 0)), own, 1e6, std::string(c.name) + " penalization");
  }
}

// On the regular triangle mesh the P1 stiffness couples the ends of each cut diagonal
// through two triangles whose contributions cancel exactly: the entry-by-entry path
// erases them, and so must the compressed one, taken by the vector field (six dofs per
// triangle); the mass matrix on the same pattern keeps every pair.
TEST(ModelBrickMatrices, ExactCancellationsAreNotStored) {
  box b(2, 1, 2);
  const mesh_region all = mesh_region::all_convexes();
  const asm_col_ws_matrix unit = entry_by_entry(asm_text::vector_laplacian_unit, b.mim, {&b.mf}, nullptr, all);
  const asm_col_ws_matrix mass = entry_by_entry(asm_text::mass_vector, b.mim, {&b.mf}, nullptr, all);
  ASSERT_LT(unit.nnz(), mass.nnz());
  model md;
  md.add_fem_variable("u", b.mf);
  const size_type ib = add_Laplacian_brick(md, b.mim, "u");
  md.assembly(assembly_matrix | assembly_rhs);
  const model_real_sparse_matrix &K = md.linear_real_matrix_term(ib, 0);
  EXPECT_EQ(K.nnz(), unit.nnz());
  for (size_type j = 0; j < K.ncols(); ++j)
    for (auto it = K.col(j).begin(); it != K.col(j).end(); ++it) EXPECT_NE(it.value(), 0.0);
  expect_same(K, unit, 1.0, "vector P1 Laplacian");
}
