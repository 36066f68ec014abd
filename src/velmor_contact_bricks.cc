/*
 * Builds the contact bricks and registers them in a model: one pair of factories takes ready-made
 * contact matrices, the other derives the contact rows from an obstacle expression on a mesh
 * region. A factory creates the brick, lists its coupling terms and hands it to the model with
 * variables and data in a fixed order. The assembly methods read those lists back by position, so
 * both sides must change together. Both assembly methods refresh the shared terms_ state and then
 * leave the matrices and right-hand sides to assemble_contact_terms.
 */
#include "velmor/velmor_contact_bricks.h"

#include <sstream>

#include "lavo/lavo_error.h"
#include "velmor/velmor_mesh_fem.h"
#include "velmor/velmor_obstacle_distance.h"

namespace velmor {

namespace {

// A datum of one entry set to v (to (v, 0) in a complex model), under a fresh name.
std::string default_scalar_data(model &md, const std::string &prefix, double v) {
  // The datum has to be created with its size before a value can be written into its entry 0.
  const std::string name = md.new_name(prefix);
  md.add_fixed_size_data(name, 1);
  if (md.is_complex())
    md.set_complex_variable(name)[0] = complex_type(v, 0.0);
  else
    md.set_real_variable(name)[0] = v;
  return name;
}

// Common end of both basic factories. It expects vl as {u, lN} or {u, lN, lT} and dl holding just
// the name of r, then completes dl to r, gap, alpha and, with friction, the friction coefficient.
// Coulomb_friction_brick::asm_real_tangent_terms reads the data in exactly this order.
size_type register_basic_contact_brick(model &md, Coulomb_friction_brick *brick, const varnamelist &vl,
                                       varnamelist dl, const std::string &gap, const std::string &alpha,
                                       const std::string &u, const std::string &lambda_N,
                                       const std::string &friction_coeff) {
  pbrick pb(brick); // owns the brick from here, also when add_brick refuses it
  const bool friction = !brick->terms().frictionless;
  termlist tl;
  const std::string &lN = vl[1];
  // Each coupling is listed in both directions. The order is the same as in the rigid obstacle
  // factories, because both kinds of brick pass their matrix list to the same
  // assemble_contact_terms.
  tl.emplace_back(u, u, false);
  tl.emplace_back(u, lN, false);
  tl.emplace_back(lN, u, false);
  tl.emplace_back(lN, lN, false);
  if (friction) {
    const std::string &lT = vl[2];
    tl.emplace_back(u, lT, false);
    tl.emplace_back(lT, u, false);
    tl.emplace_back(lT, lT, false);
    // Tangential multiplier against normal multiplier; this coupling has no (lN, lT) partner in
    // the list.
    tl.emplace_back(lT, lN, false);
  }
  // Unknown names are refused before the default data are made, so that a refused
  // brick leaves the model as it was.
  for (const std::string &n : vl) md.variable_description(n);
  // An empty name means that a default is made below, or that there is no friction, so it is not
  // looked up.
  for (const std::string &n : {dl[0], gap, alpha, friction_coeff})
    if (!n.empty()) md.variable_description(n);
  dl.push_back(gap.empty() ? default_scalar_data(md, "contact_gap_on_" + u, 0.0) : gap);
  dl.push_back(alpha.empty() ? default_scalar_data(md, "contact_parameter_alpha_on_" + lambda_N, 1.0) : alpha);
  if (friction) dl.push_back(friction_coeff);
  // The empty mimlist is required: assembly of this brick refuses a list holding a mesh_im.
  return md.add_brick(pb, vl, dl, tl, mimlist(), size_type(-1));
}

// Gives access to the terms of brick ib for a caller about to change its matrices. Touching the
// brick and clearing scaled_ready make the next assembly redo what was derived from the old ones.
// The touch comes before the type check, so a brick of another type is already touched when the
// error is thrown.
const Coulomb_friction_brick &contact_brick(model &md, size_type ib) {
  md.touch_brick(ib);
  const Coulomb_friction_brick *p = dynamic_cast<const Coulomb_friction_brick *>(md.brick_pointer(ib).get());
  LAVO_ASSERT_THROW(p, "Wrong type of brick");
  p->terms().scaled_ready = false;
  return *p;
}

} // namespace

Coulomb_friction_brick::Coulomb_friction_brick(bool symmetric_form, bool frictionless, bool two_displacements)
    : terms_(symmetric_form, frictionless, two_displacements) {
  // The flag computed from symmetric_form is off as soon as there is friction, since the (lT, lN)
  // coupling then stands in the tangent without a transposed partner.
  set_flags("Coulomb friction brick", false, symmetric_form && frictionless, false, true, false);
}

// Maps the positional name lists onto vectors, refreshes the parameters and assembles. The
// accepted sizes of vl and dl depend on the friction and two-displacement options held in terms_.
void Coulomb_friction_brick::asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl,
                                                    const varnamelist &dl, const mimlist &mims, real_matlist &matl,
                                                    real_veclist &vecl, real_veclist &, size_type,
                                                    unsigned version) const {
  // The method is const, yet it writes through this reference: terms_ carries the matrices and the
  // scaled_ready mark from one assembly to the next.
  Coulomb_friction_terms &t = terms_;
  LAVO_ASSERT_THROW(mims.empty(), "Contact brick need no mesh_im");
  LAVO_ASSERT_THROW(vl.size() == t.nb_variables(), "Wrong number of variables for contact brick");
  LAVO_ASSERT_THROW(dl.size() == t.nb_data(), "Wrong number of data for contact brick, "
                                                  << dl.size() << " should be " << t.nb_data());
  // iv walks over a list with optional entries: u1, then u2 with two displacements, lambda_N, then
  // lambda_T with friction. With both options lambda_N is vl[2] and lambda_T is vl[3]; with
  // neither, lambda_N is vl[1] and the list ends there. An absent vector is bound to one that
  // exists, because a reference must refer to something.
  size_type iv = 0;
  const model_real_plain_vector &u1 = md.real_variable(vl[iv++]);
  const model_real_plain_vector &u2 = t.two_displacements ? md.real_variable(vl[iv++]) : u1;
  const model_real_plain_vector &lambda_N = md.real_variable(vl[iv++]);
  const model_real_plain_vector &lambda_T = t.frictionless ? lambda_N : md.real_variable(vl[iv++]);

  // Order is r, gap, alpha, friction coefficient. Without friction dl has three entries, so dl[3]
  // must not be read and dl[2] merely fills the argument.
  t.set_parameters(md.real_variable(dl[0]), md.real_variable(dl[1]), md.real_variable(dl[2]),
                   t.frictionless ? md.real_variable(dl[2]) : md.real_variable(dl[3]));
  // dl[2] is alpha. A change of it since the last assembly makes the scaled data stale, so the
  // mark has to be cleared before assemble_contact_terms runs.
  if (md.variable_newer_than_brick(dl[2], ib)) t.scaled_ready = false;
  t.assemble_contact_terms(u1, u2, lambda_N, lambda_T, matl, vecl, (version & assembly_matrix) != 0,
                           (version & assembly_rhs) != 0);
}

// Frictionless form with a given BN. Empty gap or alpha names select the defaults 0 and 1. The
// returned index is the one contact_brick_set_BN1 expects.
size_type add_basic_contact_brick(model &md, const std::string &varname_u, const std::string &multname_n,
                                  const std::string &dataname_r, const contact_row_matrix &BN,
                                  const std::string &dataname_gap, const std::string &dataname_alpha,
                                  bool symmetric) {
  Coulomb_friction_brick *brick = new Coulomb_friction_brick(symmetric, true, false);
  brick->set_BN1(BN);
  return register_basic_contact_brick(md, brick, {varname_u, multname_n}, {dataname_r}, dataname_gap,
                                      dataname_alpha, varname_u, multname_n, std::string());
}

// Form with friction: BT and a second multiplier are added, and the friction coefficient becomes
// the fourth datum, after alpha.
size_type add_basic_contact_brick(model &md, const std::string &varname_u, const std::string &multname_n,
                                  const std::string &multname_t, const std::string &dataname_r,
                                  const contact_row_matrix &BN, const contact_row_matrix &BT,
                                  const std::string &dataname_friction_coeff, const std::string &dataname_gap,
                                  const std::string &dataname_alpha, bool symmetric) {
  Coulomb_friction_brick *brick = new Coulomb_friction_brick(symmetric, false, false);
  brick->set_BN1(BN);
  brick->set_BT1(BT);
  return register_basic_contact_brick(md, brick, {varname_u, multname_n, multname_t}, {dataname_r}, dataname_gap,
                                      dataname_alpha, varname_u, multname_n, dataname_friction_coeff);
}

// The brick is marked as changed when this is called, not when the matrix is written. Call it
// again for a later change instead of keeping the reference, or an assembly in between leaves that
// change unnoticed.
contact_row_matrix &contact_brick_set_BN1(model &md, size_type ib) { return contact_brick(md, ib).terms().BN1; }
contact_row_matrix &contact_brick_set_BT1(model &md, size_type ib) { return contact_brick(md, ib).terms().BT1; }

// ------------------------------------------------------------------ rigid obstacle

Coulomb_friction_brick_rigid_obstacle::Coulomb_friction_brick_rigid_obstacle(bool frictionless, bool symmetric_form,
                                                                             const std::string &expression)
    : Coulomb_friction_brick(symmetric_form, frictionless, false), expression_(expression) {}

// Same final step as the basic brick, but the contact rows are built here from the displacement's
// mesh_fem, the mesh_im, the region and the obstacle expression. The data are therefore only r
// and, with friction, the friction coefficient; there is no gap or alpha name to pass.
void Coulomb_friction_brick_rigid_obstacle::asm_real_tangent_terms(const model &md, size_type ib,
                                                                   const varnamelist &vl, const varnamelist &dl,
                                                                   const mimlist &mims, real_matlist &matl,
                                                                   real_veclist &vecl, real_veclist &,
                                                                   size_type region, unsigned version) const {
  Coulomb_friction_terms &t = terms_;
  const bool friction = !t.frictionless;
  LAVO_ASSERT_THROW(mims.size() == 1, "This contact brick needs one mesh_im");
  // friction counts as 0 or 1 here, so 2 or 3 variables are accepted, and 1 or 2 data below.
  LAVO_ASSERT_THROW(vl.size() == size_type(2 + friction),
                    "Wrong number of variables for contact brick: " << vl.size() << " should be " << 2 + friction);
  LAVO_ASSERT_THROW(dl.size() == size_type(1 + friction),
                    "Wrong number of data for contact brick: " << dl.size() << " should be " << 1 + friction);
  const model_real_plain_vector &u = md.real_variable(vl[0]);
  // The first variable must be described by a mesh_fem, since the contact rows are built on it.
  const mesh_fem &mf_u = md.mesh_fem_of_variable(vl[0]);
  const model_real_plain_vector &lambda_N = md.real_variable(vl[1]);
  const model_real_plain_vector &lambda_T = friction ? md.real_variable(vl[2]) : lambda_N;

  const model_real_plain_vector &vr = md.real_variable(dl[0]);
  LAVO_ASSERT_THROW(vr.size() == 1, "Parameter r should be a scalar");
  t.r = vr[0];
  // An earlier rebuild that failed leaves no contact row: build again then too.
  if (md.data_newer_than_brick(vl[0], ib) || t.nbc() == 0)
    build_rigid_obstacle_contact_data(mf_u, *mims[0], region, expression_, size_type(lambda_N.size()),
                                      size_type(lambda_T.size()), t);
  // This has to follow the rebuild, because the expected size comes from nbc(), the number of
  // contact rows just obtained. It is repeated at each assembly, so new coefficient values are
  // picked up without a rebuild.
  if (friction)
    assign_node_parameter(t.friction_coeff, md.real_variable(dl[1]), t.nbc(),
                          "Parameter friction_coeff has a wrong size");
  // There is a single displacement, so u also fills the place of the second one.
  t.assemble_contact_terms(u, u, lambda_N, lambda_T, matl, vecl, (version & assembly_matrix) != 0,
                           (version & assembly_rhs) != 0);
}

size_type add_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                const std::string &multname_n, const std::string &dataname_r,
                                                size_type region, const std::string &obstacle, bool symmetric) {
  pbrick pb(new Coulomb_friction_brick_rigid_obstacle(true, symmetric, obstacle));
  // Four terms without friction, in the order shared with register_basic_contact_brick.
  const termlist tl = {{varname_u, varname_u, false},
                       {varname_u, multname_n, false},
                       {multname_n, varname_u, false},
                       {multname_n, multname_n, false}};
  // The mesh_im is passed by address and dereferenced during assembly, so it must outlive the
  // brick.
  return md.add_brick(pb, {varname_u, multname_n}, {dataname_r}, tl, {&mim}, region);
}

size_type add_contact_with_friction_with_rigid_obstacle_brick(model &md, const mesh_im &mim,
                                                              const std::string &varname_u,
                                                              const std::string &multname_n,
                                                              const std::string &multname_t,
                                                              const std::string &dataname_r,
                                                              const std::string &dataname_friction_coeff,
                                                              size_type region, const std::string &obstacle,
                                                              bool symmetric) {
  pbrick pb(new Coulomb_friction_brick_rigid_obstacle(false, symmetric, obstacle));
  // The first four terms are those of the frictionless brick; the four with the tangential
  // multiplier follow, so the common positions do not shift.
  const termlist tl = {{varname_u, varname_u, false},   {varname_u, multname_n, false},
                       {multname_n, varname_u, false},  {multname_n, multname_n, false},
                       {varname_u, multname_t, false},  {multname_t, varname_u, false},
                       {multname_t, multname_t, false}, {multname_t, multname_n, false}};
  return md.add_brick(pb, {varname_u, multname_n, multname_t}, {dataname_r, dataname_friction_coeff}, tl, {&mim},
                      region);
}

} // namespace velmor
