// Checks of the fourth-order procedures (velmor_fourth_order.h).
#include "velmor/velmor_fourth_order.h"

#include "lavo/lavo_error.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_mesh_im.h"
#include "velmor/velmor_models.h"

namespace velmor {
namespace asm_check {

void fourth_order_data_qdim_one(const mesh_fem &mf_data) {
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
}

void raise_fourth_order(const char *message) { LAVO_THROW_ERROR(message); }

// Picks a layout code from the qdim q of the unknown and the component count d of the data: 0 and
// 1 serve a scalar unknown with one value or N by N values, 2 and 3 serve a vector unknown with
// the same per component. In 2D with q = 2, d = 2 gives 2, d = 8 gives 3, and d = 4 throws.
size_type normal_derivative_layout(const mesh_fem &mf_u, size_type d) {
  const size_type q = mf_u.get_qdim(), N = mf_u.linked_mesh().dim();
  // The order of the tests settles the one-dimensional case, where N * N is 1 and both sizes
  // coincide: d = 1 then gives layout 0 rather than 1, and d = q gives 2 rather than 3.
  if (q == 1 && d == 1) return 0;
  if (q == 1 && d == N * N) return 1;
  if (q >= 2 && d == q) return 2;
  if (q >= 2 && d == q * N * N) return 3;
  LAVO_THROW_ERROR("invalid rhs vector");
}

} // namespace asm_check

namespace {

// The value size_type(-1) stands for the whole mesh; any other number is looked up in the mesh
// that the integration method is linked to.
mesh_region fourth_order_region(const mesh_im &mim, size_type region) {
  if (region == size_type(-1)) return mesh_region::all_convexes();
  return mim.linked_mesh().region(region);
}

// The component count of a datum: its length, or per dof of its space.
size_type components_of(const model &md, const std::string &name) {
  const size_type length = size_type(md.real_variable(name).size());
  const mesh_fem *mf = md.mesh_fem_ptr_of_variable(name);
  // A datum without a mesh_fem is constant over the mesh, so its whole length is its component
  // count.
  if (!mf) return length;
  const size_type nd = mf->nb_dof();
  // With 36 values on a scalar space of 9 dofs this gives 36 * 1 / 9 = 4, an N by N tensor in 2D.
  // A space without dofs gives 0, which the format checks of the bricks refuse, instead of a
  // division by zero. The product is formed in 64 bits before it is divided.
  return nd ? size_type(std::uint64_t(length) * mf->get_qdim() / nd) : 0;
}

// One brick serves two operators, told apart by the number of data alone: D by itself gives the
// plain bilaplacian, D followed by nu gives the Kirchhoff-Love plate.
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
    // When this flag is set, the matrix of the earlier call stays valid unless D, or nu for a
    // plate, is newer than the brick. The return has to come before clear_columns, or the kept
    // matrix would be lost.
    if (version & assembly_data_changed) {
      bool newer = md.variable_newer_than_brick(dl[0], ib);
      if (plate) newer = newer || md.variable_newer_than_brick(dl[1], ib);
      if (!newer) return;
    }
    const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
    LAVO_ASSERT_THROW(mf_u.get_qdim() == 1, "Bilaplacian brick is only for a scalar field");
    const std::vector<scalar_type> &D = md.real_variable(dl[0]);
    const mesh_fem *mf_D = md.mesh_fem_ptr_of_variable(dl[0]);
    LAVO_ASSERT_THROW(components_of(md, dl[0]) == 1, "Bad format of bilaplacian coefficient");
    if (plate) LAVO_ASSERT_THROW(components_of(md, dl[1]) == 1, "Bad format of bilaplacian coefficient");
    LAVO_TRACE(2, (plate ? "Stiffness matrix assembly of a bilaplacian term for a Kirchhoff-Love plate"
                         : "Stiffness matrix assembly of a bilaplacian term"));
    const mesh_im &mim = *mims[0];
    const mesh_region rg = fourth_order_region(mim, region);
    // A rebuild starts from an empty matrix, so no entry computed with former data stays in it.
    matl[0].clear_columns();
    if (plate) {
      const std::vector<scalar_type> &nu = md.real_variable(dl[1]);
      // The call takes a single data space, so nu is read on the space of D: both have to be given
      // on it, or both as constants.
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

  // Computes half of uᵀ K u from the stored entries of matl[0], which must already hold the
  // assembled matrix. For a symmetric K the derivative of this energy is K u, the term the brick
  // puts in the system. With one dof, K = 4 and u = 3 it gives 3 * 4 * 3 / 2 = 18.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &matl, real_veclist &, real_veclist &,
                                   size_type) const override {
    const std::vector<scalar_type> &u = md.real_variable(vl[0]);
    scalar_type e = 0;
    for (size_type j = 0; j < matl[0].ncols(); ++j)
      for (auto it = matl[0].col(j).begin(); it != matl[0].col(j).end(); ++it) e += u[it.index()] * it.value() * u[j];
    return e / 2;
  }
};

// Fills a right-hand side only, from a moment tensor M and its divergence divM; the matrix slot is
// not touched.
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
    // The unknown must be scalar and M must have N * N components, with N for divM below: four and
    // two in 2D. A vector unknown ends in this same error even when the size of M is right.
    if (mf_u.get_qdim() != 1 || s != N * N)
      LAVO_THROW_ERROR(dl[0] << ": bad format of Kirchoff Love Neumann term data. Detected dimension is " << s
                             << " should be " << N * N);
    const size_type n = components_of(md, dl[1]);
    if (n != N)
      LAVO_THROW_ERROR(dl[1] << ": bad format of Kirchoff Love Neumann term data. Detected dimension is " << n
                             << " should be " << N);
    LAVO_TRACE(2, "Kirchoff Love Neumann term assembly");
    const mesh_im &mim = *mims[0];
    const mesh_region rg = fourth_order_region(mim, region);
    // As with the plate data, one space is passed for both arrays, so divM has to be laid out on
    // the space of M, or be constant with it.
    if (mf_M)
      asm_kl_neumann_term(vecl[0], mim, mf_u, *mf_M, M, divM, rg);
    else
      asm_kl_neumann_term_const(vecl[0], mim, mf_u, M, divM, rg);
  }

  // A load enters the energy as minus its work, so that the derivative with respect to u is minus
  // the right-hand side. A load (2, 3) with u = (1, 4) gives -(2 + 12) = -14.
  double asm_real_pseudo_potential(const model &md, size_type, const varnamelist &vl, const varnamelist &,
                                   const mimlist &, real_matlist &, real_veclist &vecl, real_veclist &,
                                   size_type) const override {
    const std::vector<scalar_type> &u = md.real_variable(vl[0]);
    LAVO_ASSERT_THROW(u.size() == vecl[0].size(), "dimensions mismatch");
    scalar_type e = 0;
    for (size_type i = 0; i < u.size(); ++i) e += vecl[0][i] * u[i];
    return -e;
  }
};

} // namespace

size_type add_bilaplacian_brick(model &md, const mesh_im &mim, const std::string &varname,
                                const std::string &dataname, size_type region) {
  return md.add_brick(new bilap_brick, {varname}, {dataname}, {term_description(varname, varname, true)}, {&mim},
                      region);
}

// The order of the two names matters: the brick reads the first as D and the second as nu, and it
// is the presence of the second that selects the plate form.
size_type add_Kirchhoff_Love_plate_brick(model &md, const mesh_im &mim, const std::string &varname,
                                         const std::string &dataname_D, const std::string &dataname_nu,
                                         size_type region) {
  return md.add_brick(new bilap_brick, {varname}, {dataname_D, dataname_nu}, {term_description(varname, varname, true)},
                      {&mim}, region);
}

// The term names one variable, not a pair, because the brick yields a vector and no matrix block.
// M has to come before divM in the data list.
size_type add_Kirchhoff_Love_Neumann_term_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                const std::string &dataname_M, const std::string &dataname_divM,
                                                size_type region) {
  return md.add_brick(new KL_source_term_brick, {varname}, {dataname_M, dataname_divM}, {term_description(varname)},
                      {&mim}, region);
}

} // namespace velmor
