// Contact bricks of the model: nodal contact with or without Coulomb friction given by
// matrices, and nodal contact with a rigid obstacle given by its signed distance. Both
// hand the assembly to Coulomb_friction_terms.
#ifndef VELMOR_CONTACT_BRICKS_H
#define VELMOR_CONTACT_BRICKS_H

#include <string>
#include <vector>

#include "contact/velmor_nodal_contact.h"
#include "model/velmor_models.h"

namespace velmor {

/// Nodal contact brick. Variables u1[, u2], lambda_N[, lambda_T]; data r, gap, alpha[,
/// friction coefficient] (gap, alpha and the coefficient of 1 or nbc entries); no
/// integration method. Terms in the order of Coulomb_friction_terms. The contact
/// matrices are kept between assemblies, the scaled copies until alpha or the matrices
/// change.
class Coulomb_friction_brick : public virtual_brick {
public:
  Coulomb_friction_brick(bool symmetric_form, bool frictionless, bool two_displacements);

  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &vecl_sym,
                              size_type region, unsigned version) const override;

  /// The contact data and work vectors, for the set accessors.
  Coulomb_friction_terms &terms() { return terms_; }

  void set_BN1(const contact_row_matrix &m) { terms_.set_BN1(m); }
  void set_BT1(const contact_row_matrix &m) { terms_.set_BT1(m); }

protected:
  // The assemblies (const, as the model calls them) update the work vectors.
  mutable Coulomb_friction_terms terms_;
};

/// Frictionless nodal contact of u on the rows of BN; empty gap or alpha names make data
/// "contact_gap_on_<u>" (0) and "contact_parameter_alpha_on_<lambda_N>" (1).
size_type add_basic_contact_brick(model &md, const std::string &varname_u, const std::string &multname_n,
                                  const std::string &dataname_r, const contact_row_matrix &BN,
                                  const std::string &dataname_gap = std::string(),
                                  const std::string &dataname_alpha = std::string(), bool symmetric = false);
/// The same with Coulomb friction: tangential rows BT, multiplier lambda_T of nbc*nbf
/// entries and the friction coefficient data.
size_type add_basic_contact_brick(model &md, const std::string &varname_u, const std::string &multname_n,
                                  const std::string &multname_t, const std::string &dataname_r,
                                  const contact_row_matrix &BN, const contact_row_matrix &BT,
                                  const std::string &dataname_friction_coeff,
                                  const std::string &dataname_gap = std::string(),
                                  const std::string &dataname_alpha = std::string(), bool symmetric = false);

/// The BN1 (BT1) matrix of nodal contact brick ib, for the caller to overwrite; the
/// brick's terms are marked outdated and its scaled copies rebuilt at the next assembly.
/// "Wrong type of brick" for another brick.
contact_row_matrix &contact_brick_set_BN1(model &md, size_type ib);
contact_row_matrix &contact_brick_set_BT1(model &md, size_type ib);

/// Nodal contact with a rigid obstacle whose signed distance is a formula of "x", "y",
/// "z", "w" (positive where the body may be). The contact rows, gaps and weights are
/// built from the nodes of u's space on the region at the first assembly and again when
/// u's structure changes.
class Coulomb_friction_brick_rigid_obstacle : public Coulomb_friction_brick {
public:
  Coulomb_friction_brick_rigid_obstacle(bool frictionless, bool symmetric_form, const std::string &expression);

  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &vecl_sym,
                              size_type region, unsigned version) const override;

private:
  std::string expression_;
};

/// Variables [u, lambda_N], data [r]; lambda_N holds one entry per contact node.
size_type add_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                const std::string &multname_n, const std::string &dataname_r,
                                                size_type region, const std::string &obstacle,
                                                bool symmetric = false);
/// Variables [u, lambda_N, lambda_T], data [r, friction coefficient]; lambda_T holds
/// Q - 1 entries per contact node.
size_type add_contact_with_friction_with_rigid_obstacle_brick(model &md, const mesh_im &mim,
                                                              const std::string &varname_u,
                                                              const std::string &multname_n,
                                                              const std::string &multname_t,
                                                              const std::string &dataname_r,
                                                              const std::string &dataname_friction_coeff,
                                                              size_type region, const std::string &obstacle,
                                                              bool symmetric = false);

/// Integral contact with a rigid obstacle (a scalar signed-distance field) on a boundary
/// region, the contact stress a multiplier field; option 1 to 4 selects the
/// formulation. Variables [u, lambda]; data [obstacle, r[, friction coefficient[,
/// alpha[, W]]]].
class Coulomb_friction_continuous_brick : public virtual_brick {
public:
  Coulomb_friction_continuous_brick(bool contact_only, int option);
  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &vecl_sym,
                              size_type region, unsigned version) const override;

protected:
  bool contact_only_;
  int option_;
};

/// Penalized integral contact with a rigid obstacle; option 2 adds a given contact
/// stress. Shares the two construction fields of the continuous brick, not its slot. Variable [u]; data [obstacle, r[, contact stress][, friction coefficient[,
/// alpha[, W]]]].
class penalized_Coulomb_friction_brick : public Coulomb_friction_continuous_brick {
public:
  penalized_Coulomb_friction_brick(bool contact_only, int option);
  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &vecl_sym,
                              size_type region, unsigned version) const override;
};

/// "Incorrect option for continuous contact brick" outside 1 to 4.
size_type add_continuous_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                           const std::string &multname, const std::string &obstacle,
                                                           const std::string &dataname_r, size_type region,
                                                           int option = 1);
/// alpha and W are registered only when named (W only with alpha).
size_type add_continuous_contact_with_friction_with_rigid_obstacle_brick(
    model &md, const mesh_im &mim, const std::string &varname_u, const std::string &multname,
    const std::string &obstacle, const std::string &dataname_r, const std::string &dataname_friction_coeff,
    size_type region, int option = 1, const std::string &dataname_alpha = std::string(),
    const std::string &dataname_wt = std::string());
/// "Penalized contact brick : invalid option" unless 1 or 2; the contact stress is
/// registered with option 2 only.
size_type add_penalized_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                          const std::string &obstacle, const std::string &dataname_r,
                                                          size_type region, int option = 1,
                                                          const std::string &dataname_n = std::string());
size_type add_penalized_contact_with_friction_with_rigid_obstacle_brick(
    model &md, const mesh_im &mim, const std::string &varname_u, const std::string &obstacle,
    const std::string &dataname_r, const std::string &dataname_friction_coeff, size_type region, int option = 1,
    const std::string &dataname_lambda = std::string(), const std::string &dataname_alpha = std::string(),
    const std::string &dataname_wt = std::string());

/// Nodal contact between two bodies meshed independently (u1 and u2 on two spaces) or
/// two parts of one body (u1 only): slave nodes of the paired regions rg1[k], rg2[k] are
/// paired with nearby nodes of the other side and projected on its faces, which fills
/// the contact rows, gaps and weights. Variables [u1[, u2], lambda_N[, lambda_T]]; data
/// [r[, friction coefficient]]; two integration methods. The geometry is rebuilt when
/// the structure of u1 or u2 changes.
class Coulomb_friction_brick_nonmatching_meshes : public Coulomb_friction_brick {
public:
  Coulomb_friction_brick_nonmatching_meshes(bool symmetric_form, bool frictionless, bool two_displacements,
                                            const std::vector<size_type> &rg1, const std::vector<size_type> &rg2,
                                            bool slave1, bool slave2);
  void asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl, const varnamelist &dl,
                              const mimlist &mims, real_matlist &matl, real_veclist &vecl, real_veclist &vecl_sym,
                              size_type region, unsigned version) const override;

private:
  std::vector<size_type> rg1_, rg2_;
  bool slave1_, slave2_;
};

/// Frictionless; an empty multiplier name becomes a fresh "contact_multiplier" (written
/// back), a name in use is refused ("The given name for the multiplier is alraedy
/// reserved in the model"). The multiplier is added with one entry per slave node. The
/// same u1 and u2 names make a one-displacement brick.
size_type add_contact_between_nonmatching_meshes_brick(model &md, const mesh_im &mim1, const mesh_im &mim2,
                                                       const std::string &varname_u1,
                                                       const std::string &varname_u2, std::string &multname_n,
                                                       const std::string &dataname_r,
                                                       const std::vector<size_type> &rg1,
                                                       const std::vector<size_type> &rg2, bool slave1 = true,
                                                       bool slave2 = false, bool symmetric = false);
/// With friction: default names "contact_normal_multiplier" and
/// "contact_tangent_multiplier"; both names are checked before either is added.
size_type add_contact_between_nonmatching_meshes_brick(
    model &md, const mesh_im &mim1, const mesh_im &mim2, const std::string &varname_u1,
    const std::string &varname_u2, std::string &multname_n, std::string &multname_t, const std::string &dataname_r,
    const std::string &dataname_friction_coeff, const std::vector<size_type> &rg1,
    const std::vector<size_type> &rg2, bool slave1 = true, bool slave2 = false, bool symmetric = false);

} // namespace velmor

#endif
