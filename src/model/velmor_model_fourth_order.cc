// The model bricks of fourth-order problems: the bilaplacian and the Kirchhoff-Love
// plate, the Kirchhoff-Love Neumann term, the normal-derivative source term and the
// normal-derivative Dirichlet condition (by multipliers or by penalization).
#include "model/velmor_model_fourth_order.h"

#include <cmath>
#include <complex>
#include <type_traits>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "procedures/velmor_assembling_texts.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "model/velmor_model_brick_tools.h"
#include "model/velmor_model_bricks.h"

namespace velmor {

namespace {

// The component count of a datum: its length, or per dof of its space.
size_type components_of(const model &md, const std::string &name) {
  // A datum without a space gives a null space pointer here. The callers compare the count with Q,
  // N or N * N, so a wrongly shaped datum is refused by name before the assembly reads it.
  return brick_detail::component_count(size_type(md.real_variable(name).size()), md.mesh_fem_ptr_of_variable(name));
}

// The pseudo potential of a right-hand-side brick: minus the term vector against u.
scalar_type minus_rhs_potential(const std::vector<scalar_type> &u, const std::vector<scalar_type> &V) {
  // The sum reads V at each index of u, so the lengths must agree first. With V = (1, 2) and u =
  // (3, 4) the sum is 3 + 8 = 11 and the result is -11. Empty vectors give zero.
  LAVO_ASSERT_THROW(u.size() == V.size(), "dimensions mismatch");
  scalar_type e = 0;
  for (size_type i = 0; i < u.size(); ++i) e += V[i] * u[i];
  return -e;
}

// One brick serves two operators, told apart by the number of data: one datum is the plain
// bilaplacian coefficient, two are the plate's D and nu in that order. It fills a single matrix
// term, which the pseudo potential later reads back, so the energy belongs to the last assembled
// matrix.
struct bilap_brick : public virtual_brick {
  bilap_brick() { set_flags("Bilaplacian operator", true, true, true, true, false); }

  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &, real_veclist &,
                              size_type region, unsigned version) const override {
    LAVO_ASSERT_THROW(matl.size() == 1, "Bilaplacian brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Bilaplacian brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() >= 1 && dl.size() <= 2,
                      "Wrong number of variables for bilaplacian brick");
    const bool plate = dl.size() == 2;
    // When called because data changed, the matrix is rebuilt only if D, or nu for a plate, is
    // newer than the brick. Otherwise the method returns with matl[0] untouched, so the earlier
    // matrix stays in use. A call without this bit goes straight on to the assembly.
    if (version & assembly_data_changed) {
      bool newer = md.variable_newer_than_brick(dl[0], ib);
      if (plate) newer = newer || md.variable_newer_than_brick(dl[1], ib);
      if (!newer) return;
    }
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    // The unknown must be scalar and each coefficient must have one component per point. These
    // checks come after the early return, so they run only when the matrix is about to be rebuilt.
    LAVO_ASSERT_THROW(mf_u.get_qdim() == 1, "Bilaplacian brick is only for a scalar field");
    const std::vector<scalar_type> &D = md.real_variable(dl[0]);
    const mesh_fem *mf_D = md.mesh_fem_ptr_of_variable(dl[0]);
    LAVO_ASSERT_THROW(components_of(md, dl[0]) == 1, "Bad format of bilaplacian coefficient");
    if (plate) LAVO_ASSERT_THROW(components_of(md, dl[1]) == 1, "Bad format of bilaplacian coefficient");
    LAVO_TRACE(2, (plate ? "Stiffness matrix assembly of a bilaplacian term for a Kirchhoff-Love plate"
                         : "Stiffness matrix assembly of a bilaplacian term"));
    const mesh_im &mim = *mims[0];
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    // The clearing has to stay below the early return and the format checks. Placed above them, it
    // would wipe a matrix that is meant to be kept.
    matl[0].clear_columns();
    if (plate) {
      const std::vector<scalar_type> &nu = md.real_variable(dl[1]);
      // A coefficient D that lives on a finite element space takes the assembly with a space, and
      // one without takes the constant version. The same choice is made below for the plain
      // bilaplacian.
      if (mf_D)
        asm_bilaplacian_kl(matl[0], mim, mf_u, *mf_D, D, nu, rg);
      else
        asm_bilaplacian_kl_const(matl[0], mim, mf_u, D, nu, rg);
    } else if (mf_D) {
      asm_bilaplacian(matl[0], mim, mf_u, *mf_D, D, rg);
    } else {
      asm_bilaplacian_const(matl[0], mim, mf_u, D, rg);
    }
  }

  // Returns half of u' A u, the energy whose gradient is A u for a symmetric A. It walks the
  // stored entries of matl[0] only, so the matrix must have been assembled before.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &matl, real_veclist &, real_veclist &,
                                   size_type) const override {
    const std::vector<scalar_type> &u = md.real_variable(vl[0]);
    scalar_type e = 0;
    // Each stored entry at row i and column j contributes u[i] * A(i, j) * u[j]. For A with 2 on
    // the diagonal and -1 beside it and u = (1, 1), the sum is 2 - 1 - 1 + 2 = 2 and the potential
    // is 1.
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it) e += u[it.index()] * it.value() * u[j];
    return e / 2;
  }
};

// Right-hand-side brick with two data, the moment tensor first and its divergence second. It fills
// one vector and no matrix, and its potential is read from that same vector. It ignores the
// version argument, so the term is assembled at every call.
struct KL_source_term_brick : public virtual_brick {
  KL_source_term_brick() { set_flags("Kirchoff Love Neumann term", true, true, true, true, false); }

  void asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &, real_veclist &vecl, real_veclist &,
                              size_type region, unsigned) const override {
    LAVO_ASSERT_THROW(vecl.size() == 1, "Kirchoff Love source term brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Kirchoff Love source term brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() == 2, "Wrong number of variables for Kirchoff Love source term brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const size_type N = mf_u.linked_mesh().dim();
    const std::vector<scalar_type> &M = md.real_variable(dl[0]), &divM = md.real_variable(dl[1]);
    const mesh_fem *mf_M = md.mesh_fem_ptr_of_variable(dl[0]);
    const size_type s = components_of(md, dl[0]);
    // The tensor needs N * N components per point and its divergence N, with N the dimension of
    // the mesh. On a plane mesh N = 2, so the counts are 4 and 2. A vector-valued unknown is
    // refused by this same test and therefore with the message about the first datum.
    if (mf_u.get_qdim() != 1 || s != N * N)
      LAVO_THROW_ERROR(dl[0] << ": bad format of Kirchoff Love Neumann term data. Detected dimension is " << s
                             << " should be " << N * N);
    const size_type n = components_of(md, dl[1]);
    if (n != N)
      LAVO_THROW_ERROR(dl[1] << ": bad format of Kirchoff Love Neumann term data. Detected dimension is " << n
                             << " should be " << N);
    LAVO_TRACE(2, "Kirchoff Love Neumann term assembly");
    const mesh_im &mim = *mims[0];
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    if (mf_M)
      asm_kl_neumann_term(vecl[0], mim, mf_u, *mf_M, M, divM, rg);
    else
      asm_kl_neumann_term_const(vecl[0], mim, mf_u, M, divM, rg);
  }

  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &, real_veclist &vecl, real_veclist &,
                                   size_type) const override {
    // A load V on the right-hand side is the gradient of V.u with the sign turned, so its
    // potential is -V.u. It uses vecl[0] as last assembled.
    return minus_rhs_potential(md.real_variable(vl[0]), vecl[0]);
  }
};

} // namespace

// Passing a single data name is what selects the plain operator inside the brick. The one term
// couples the variable with itself.
size_type add_bilaplacian_brick(model &md, const mesh_im &mim, const std::string &varname,
                                const std::string &dataname, size_type region) {
  return md.add_brick(new bilap_brick, {varname}, {dataname}, {term_description(varname, varname, true)}, {&mim},
                      region);
}

// The same brick as the plain bilaplacian, with two data names. Their order matters, because the
// brick reads the first as D and the second as nu.
size_type add_Kirchhoff_Love_plate_brick(model &md, const mesh_im &mim, const std::string &varname,
                                         const std::string &dataname_D, const std::string &dataname_nu,
                                         size_type region) {
  return md.add_brick(new bilap_brick, {varname}, {dataname_D, dataname_nu}, {term_description(varname, varname, true)},
                      {&mim}, region);
}

// The term names only the variable, so the brick gets a vector to fill and no coupling matrix. The
// tensor has to come before its divergence in the data list.
size_type add_Kirchhoff_Love_Neumann_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                const std::string &dataname_M, const std::string &dataname_divM,
                                                size_type region) {
  return md.add_brick(new KL_source_term_brick, {varname}, {dataname_M, dataname_divM}, {term_description(varname)},
                      {&mim}, region);
}


namespace {

typedef lavo::col_matrix<lavo::wsvector<scalar_type>> nd_rmat;
typedef lavo::col_matrix<lavo::wsvector<complex_type>> nd_cmat;

// A load tested against the normal derivative of the unknown. The base class takes this type as
// its parameter, so the single terms template covers real and complex models, while the two
// potentials are written out separately.
struct normal_derivative_source_term_brick
    : public brick_detail::real_and_complex_brick<normal_derivative_source_term_brick> {
  normal_derivative_source_term_brick() { set_flags("Normal derivative source term", true, true, true, true, true); }

  template <typename T>
  void terms(const model &md, size_type, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<lavo::col_matrix<lavo::wsvector<T>>> &, std::vector<std::vector<T>> &vecl, size_type region,
             unsigned) const {
    LAVO_ASSERT_THROW(vecl.size() == 1, "Normal derivative source term brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Normal derivative source term brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() == 1 && dl.size() == 1,
                      "Wrong number of variables for normal derivative source term brick");
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const size_type Q = mf_u.get_qdim(), N = mf_u.linked_mesh().dim();
    const std::vector<T> &F = brick_detail::values_of<T>(md, dl[0]);
    const mesh_fem *mf_F = md.mesh_fem_ptr_of_variable(dl[0]);
    const size_type s = components_of(md, dl[0]);
    // Two shapes are accepted: Q values per point, or Q * N * N. For a scalar unknown on a plane
    // mesh that means 1 or 4. The count is not handed to the assembly calls below, which get only
    // the data and, where there is one, its space.
    if (s != Q && s != Q * N * N)
      LAVO_THROW_ERROR(dl[0] << ": bad format of normal derivative source term data. Detected dimension is " << s
                             << " should be " << Q);
    LAVO_TRACE(2, "Normal derivative source term assembly");
    const mesh_im &mim = *mims[0];
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    if (mf_F)
      asm_normal_derivative_source_term(vecl[0], mim, mf_u, *mf_F, F, rg);
    else
      asm_normal_derivative_source_term_const(vecl[0], mim, mf_u, F, rg);
  }

  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &, real_veclist &vecl, real_veclist &,
                                   size_type) const override {
    return minus_rhs_potential(md.real_variable(vl[0]), vecl[0]);
  }
  // The complex counterpart of -V.u: each entry is multiplied by the conjugate of the unknown and
  // the real part of the sum is kept. With V = (i) and u = (i) the product is i * (-i) = 1, so the
  // result is -1. The loop stops at the shorter of the two vectors.
  double asm_complex_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                      const mimlist &, complex_matlist &, complex_veclist &vecl, complex_veclist &,
                                      size_type) const override {
    const std::vector<complex_type> &u = md.complex_variable(vl[0]);
    complex_type e = 0;
    for (size_type i = 0; i < u.size() && i < vecl[0].size(); ++i) e += vecl[0][i] * std::conj(u[i]);
    return -e.real();
  }
};

// The real and imaginary parts of a complex vector, or the vector itself.
std::vector<scalar_type> part_of(const std::vector<complex_type> &v, bool imag) {
  std::vector<scalar_type> r(v.size());
  for (size_type i = 0; i < v.size(); ++i) r[i] = imag ? v[i].imag() : v[i].real();
  return r;
}

// Assembles the right-hand side of the condition from R (real values) into V.
void dirichlet_rhs(std::vector<scalar_type> &V, const mesh_im &mim, const mesh_fem &mf_c, const mesh_fem *mf_R,
                   const std::vector<scalar_type> &R, size_type s, size_type N, bool differentiate,
                   const mesh_region &rg) {
  // The right-hand side depends on where r lives and how many components it has. For a scalar
  // unknown on a plane mesh, s = 2 takes the normal source term and s = 1 the ordinary source
  // term. The s == N test comes first, and s plays no part when the data are differentiated.
  if (mf_R) {
    if (differentiate)
      asm_vector_with_data(V, mim, mf_c, *mf_R, R, rg, asm_text::normal_derivative_r_derived);
    else if (s == N)
      asm_normal_source_term(V, mim, mf_c, *mf_R, R, rg);
    else
      asm_source_term(V, mim, mf_c, *mf_R, R, rg);
  } else {
    // A datum without a space has no derivative to take, so asking for differentiation here is an
    // error. It is raised at assembly, not when the condition is added.
    if (differentiate) LAVO_THROW_ERROR("Incoherent situation");
    if (s == N)
      asm_normal_source_term_const(V, mim, mf_c, R, rg);
    else
      asm_source_term_const(V, mim, mf_c, R, rg);
  }
}

// The constraint pairs each component of du/dn with one of the multiplier: the two spaces
// have one Qdim. Refused where the condition is added and, should a space change since, at
// the assembly.
void check_normal_derivative_multiplier(const std::string &varname, const mesh_fem &mf_u, const mesh_fem *mf_c,
                                        const std::string &c_label) {
  // A null mf_c passes, which lets the adding functions call this with a multiplier that has no
  // main space. The check at assembly then works with the space found in the model.
  LAVO_ASSERT_THROW(!mf_c || mf_c->get_qdim() == mf_u.get_qdim(),
                    "A normal derivative Dirichlet condition needs a multiplier of its variable's dimension: "
                        << varname << " has dimension " << unsigned(mf_u.get_qdim()) << ", " << c_label << " dimension "
                        << unsigned(mf_c->get_qdim()));
}

// Both forms of the condition share one matrix B, the normal derivative of u tested against a
// constraint space. With a multiplier, B is the term itself and V its right-hand side. By
// penalization, the constraint space is u's own and the brick gives |K| B'B and |K| B'V. The
// number of variables tells the forms apart at assembly: two means a multiplier, one means
// penalization.
struct normal_derivative_Dirichlet_condition_brick
    : public brick_detail::real_and_complex_brick<normal_derivative_Dirichlet_condition_brick> {
  bool differentiate_data;
  // Holds B without the factor K, from the last matrix assembly. The penalized right-hand side
  // needs it even in calls that leave the matrix alone, so it must be refreshed whenever the
  // matrix is rebuilt. It is mutable because terms is const.
  mutable nd_rmat penalization_matrix;
  mutable std::vector<scalar_type> penalization_vector;
  mutable std::pair<size_type, size_type> region_told{0, 0};

  normal_derivative_Dirichlet_condition_brick(bool penalized, bool differentiate) : differentiate_data(differentiate) {
    // The name and the third flag are the only settings here that differ between the two forms,
    // and only the multiplier form also calls set_holds_by_multipliers.
    set_flags(penalized ? "Normal derivative Dirichlet with penalization brick"
                        : "Normal derivative Dirichlet with multipliers brick",
              true, true, penalized, true, true);
    if (!penalized) set_holds_by_multipliers();
  }

  template <typename T>
  void terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl, const mimlist &mims,
             std::vector<lavo::col_matrix<lavo::wsvector<T>>> &matl, std::vector<std::vector<T>> &vecl,
             size_type region, unsigned version) const {
    LAVO_ASSERT_THROW(vecl.size() == 1 && matl.size() == 1,
                      "Normal derivative Dirichlet condition brick has one and only one term");
    LAVO_ASSERT_THROW(mims.size() == 1, "Normal derivative Dirichlet condition brick need one and only one mesh_im");
    LAVO_ASSERT_THROW(vl.size() >= 1 && vl.size() <= 2 && dl.size() <= 2,
                      "Wrong number of variables for normal derivative Dirichlet condition brick");
    // With one variable vl.back() is u itself, so mf_c and mf_u are the same space and B is
    // square. With two it is the multiplier's space, and its dimension is checked again because
    // the space may have changed since the condition was added.
    const bool penalized = vl.size() == 1;
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    const mesh_fem &mf_c = md.mesh_fem_of_variable(vl.back());
    if (!penalized) check_normal_derivative_multiplier(vl[0], mf_u, &mf_c, "the multiplier " + vl[1]);
    const mesh_im &mim = *mims[0];
    const size_type Q = mf_u.get_qdim(), N = mf_u.linked_mesh().dim();
    // The matrix is rebuilt in full unless the call is only for changed data. In that case a newer
    // coefficient still forces it in the penalized form, while with a multiplier no datum enters
    // the matrix and only the right-hand side is redone.
    bool recompute = !(version & assembly_data_changed);
    scalar_type K = 1;
    if (penalized) {
      const std::vector<T> &k = brick_detail::values_of<T>(md, dl[0]);
      LAVO_ASSERT_THROW(k.size() == 1, "Data for coefficient should be a scalar");
      // The modulus keeps the penalty from being negative and makes it real in a complex model: -5
      // gives 5, and 3 + 4i gives 5.
      K = std::abs(k[0]);
      if (!recompute) recompute = md.variable_newer_than_brick(dl[0], ib);
    }
    // In the penalized form the coefficient takes the first place in the data list, so r is
    // second. With a multiplier r is first. When r is absent, has_R is false and the right-hand
    // side part is skipped.
    const size_type ir = penalized ? 1 : 0;
    const bool has_R = dl.size() > ir;
    size_type s = 0;
    if (has_R) {
      s = components_of(md, dl[ir]);
      if (s != Q && s != N)
        LAVO_THROW_ERROR(dl[ir] << ": bad format of normal derivative Dirichlet data. Detected dimension is " << s
                                << " should be " << Q << " or " << N);
    }
    const mesh_region rg = brick_detail::region_of(mim.linked_mesh(), region);
    // This runs at every assembly, also when the matrix is kept.
    brick_detail::refuse_region_without_dof(brick_name(), vl[0], mf_u, region, rg);
    if (recompute) {
      brick_detail::warn_region_of_convexes_and_faces(brick_name(), vl[0], mim.linked_mesh(), region, region_told);
      LAVO_TRACE(2, "Mass term assembly for normal derivative Dirichlet condition");
      nd_rmat B(mf_c.nb_dof(), mf_u.nb_dof());
      std::vector<scalar_type> unused;
      // Only the matrix is asked for, so the two uses of the empty vector just fill the places for
      // a right-hand side and its data. The right-hand side is built separately below, because it
      // has to follow changes of r while B is kept.
      asm_normal_derivative_dirichlet(B, unused, mim, mf_u, mf_c, mf_c, unused, rg, false, DIRICHLET_BUILD_H);
      matl[0].clear_columns();
      if (penalized) {
        penalization_matrix = B;
        // |K| B'B, row by row of B.
        std::vector<std::vector<std::pair<size_type, scalar_type>>> rows(B.nrows());
        // B is stored by columns, but B'B sums products of entries that share a row, so the
        // entries are first regrouped by row.
        for (size_type j = 0; j < B.ncols(); ++j)
          for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it) rows[it.index()].push_back({j, it.value()});
        // Each pair of entries in a row adds one product, and the double loop visits both orders,
        // which keeps the result symmetric. A row with 2 in column 0 and 3 in column 1, with K =
        // 10, adds 40 at (0, 0), 60 at (0, 1) and (1, 0), and 90 at (1, 1). The sums accumulate
        // over the rows, so matl[0] must be empty beforehand.
        for (const auto &r : rows)
          for (const auto &a : r)
            for (const auto &b : r) matl[0].col(b.first).add_element(a.first, T(K * a.second * b.second));
      } else {
        // B is real even in a complex model, so it is copied entry by entry with a conversion to
        // T. Rows are multiplier dofs and columns are dofs of u, matching the order of names in
        // the term.
        for (size_type j = 0; j < B.ncols(); ++j)
          for (auto it = B.col(j).begin(); it != B.col(j).end(); ++it)
            matl[0].col(j).write_element(it.index(), T(it.value()));
      }
    }
    if (has_R) {
      LAVO_TRACE(2, "Source term assembly for normal derivative Dirichlet condition");
      const mesh_fem *mf_R = md.mesh_fem_ptr_of_variable(dl[ir]);
      std::vector<T> V(mf_c.nb_dof());
      if constexpr (std::is_same<T, complex_type>::value) {
        const std::vector<complex_type> &R = md.complex_variable(dl[ir]);
        // The assembly takes real data only, so the real and imaginary parts of r are assembled in
        // turn and joined. If entry i gives 2 in the first pass and 3 in the second, V[i] becomes
        // 2 + 3i.
        for (int part = 0; part < 2; ++part) {
          std::vector<scalar_type> W(mf_c.nb_dof());
          dirichlet_rhs(W, mim, mf_c, mf_R, part_of(R, part == 1), s, N, differentiate_data, rg);
          for (size_type i = 0; i < W.size(); ++i) V[i] += part ? complex_type(0, W[i]) : complex_type(W[i], 0);
        }
      } else {
        dirichlet_rhs(V, mim, mf_c, mf_R, md.real_variable(dl[ir]), s, N, differentiate_data, rg);
      }
      if (penalized) {
        // |K| B' V.
        std::fill(vecl[0].begin(), vecl[0].end(), T(0));
        // Multiplies by the transpose of the kept B. With entries 2 and 3 in column j, V equal to
        // 1 in both rows and K = 10, entry j becomes 50. The matrix and this vector must use the
        // same K and B, since together they state that |K| times the squared residual B u - V is
        // smallest. The vector is zeroed first because the loop adds.
        for (size_type j = 0; j < penalization_matrix.ncols(); ++j)
          for (auto it = penalization_matrix.col(j).begin(); it != penalization_matrix.col(j).end(); ++it)
            vecl[0][j] += T(K * it.value()) * V[it.index()];
      } else {
        vecl[0] = V;
      }
    }
  }
};

} // namespace

size_type add_normal_derivative_source_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                  const std::string &dataname, size_type region) {
  return md.add_brick(new normal_derivative_source_term_brick, {varname}, {dataname}, {term_description(varname)},
                      {&mim}, region);
}

// Works with a multiplier already in the model. The dimensions are compared before the brick is
// added, so a mismatch leaves the model as it was. The variable must come before the multiplier in
// the list, as the brick takes the first as u and the last as the constraint space. An empty
// dataname leaves r out.
size_type add_normal_derivative_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                                     const std::string &varname,
                                                                     const std::string &multname, size_type region,
                                                                     const std::string &dataname,
                                                                     bool differentiate_data) {
  check_normal_derivative_multiplier(varname, md.mesh_fem_of_variable(varname),
                                     md.variable_description(multname).main_mesh_fem, "the multiplier " + multname);
  varnamelist data;
  if (!dataname.empty()) data.push_back(dataname);
  return md.add_brick(new normal_derivative_Dirichlet_condition_brick(false, differentiate_data), {varname, multname},
                      data, {term_description(multname, varname, true)}, {&mim}, region);
}

size_type add_normal_derivative_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                                     const std::string &varname,
                                                                     const mesh_fem &mf_mult, size_type region,
                                                                     const std::string &dataname,
                                                                     bool differentiate_data) {
  // The space is checked before the guard opens and before any name is made. The new multiplier is
  // then added and passed by name to the overload above, which adds the brick. The commit comes
  // last, so an error thrown in between leaves the guard uncommitted.
  check_normal_derivative_multiplier(varname, md.mesh_fem_of_variable(varname), &mf_mult, "the multiplier space");
  model_change_guard guard(md); // no multiplier left behind by a refused brick
  const std::string mult = md.new_name("mult_on_" + varname);
  md.add_multiplier(mult, mf_mult, varname);
  const size_type ib = add_normal_derivative_Dirichlet_condition_with_multipliers(md, mim, varname, mult, region,
                                                                                 dataname, differentiate_data);
  guard.commit();
  return ib;
}

size_type add_normal_derivative_Dirichlet_condition_with_multipliers(model &md, const mesh_im &mim,
                                                                     const std::string &varname, unsigned degree,
                                                                     size_type region, const std::string &dataname,
                                                                     bool differentiate_data) {
  const mesh_fem &mf_u = md.mesh_fem_of_variable(varname);
  // The space is built with u's own dimension on u's mesh, so it meets the dimension check in the
  // overload it is passed to.
  const mesh_fem &mf_mult =
      classical_lagrange_mesh_fem(mf_u.linked_mesh(), bgeot::short_type(degree), mf_u.get_qdim());
  return add_normal_derivative_Dirichlet_condition_with_multipliers(md, mim, varname, mf_mult, region, dataname,
                                                                    differentiate_data);
}

size_type add_normal_derivative_Dirichlet_condition_with_penalization(model &md, const mesh_im &mim,
                                                                      const std::string &varname, double coeff,
                                                                      size_type region, const std::string &dataname,
                                                                      bool differentiate_data) {
  model_change_guard guard(md); // no coefficient left behind by a refused brick
  // The coefficient has to be the first datum and r the second, because the brick reads them by
  // position. Only the variable itself is listed, and that is what makes the brick take the
  // penalized path.
  varnamelist data{add_penalization_coefficient(md, varname, coeff)};
  if (!dataname.empty()) data.push_back(dataname);
  const size_type ib = md.add_brick(new normal_derivative_Dirichlet_condition_brick(true, differentiate_data),
                                    {varname}, data, {term_description(varname, varname, true)}, {&mim}, region);
  guard.commit();
  return ib;
}

} // namespace velmor
