/*
 * Registers contact and friction conditions with a finite element model and computes their tangent
 * matrices and residuals. Each add function builds a brick, lists its variables, data and coupled
 * pairs of variables, and hands them to the model; the assembly methods later receive the same
 * lists and find every item by position, so both sides must agree on the order. The nodal bricks
 * keep rows, gaps and weights in a terms object between assemblies and pass it to one common
 * routine, while the continuous and penalized bricks gather model fields on each call and
 * integrate over a region. A flag in the terms object tells whether quantities derived from the
 * rows and alpha may be reused, and it has to be cleared whenever those change.
 */
#include "contact/velmor_contact_bricks.h"

#include <sstream>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "contact/velmor_contact_nonmatching.h"
#include "contact/velmor_friction_assembly.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "contact/velmor_obstacle_distance.h"

namespace velmor {

namespace {

// A datum of one entry set to v (to (v, 0) in a complex model), under a fresh name.
std::string default_scalar_data(model &md, const std::string &prefix, double v) {
  // The name is settled first because the brick will refer to the datum by it. Two bricks on the
  // same displacement thus get separate defaults, and changing the one leaves the other as it is.
  const std::string name = md.new_name(prefix);
  if (md.is_complex())
    md.add_initialized_fixed_size_data(name, model_complex_plain_vector{complex_type(v, 0.0)});
  else
    md.add_initialized_fixed_size_data(name, model_real_plain_vector{v});
  return name;
}

// The caller passes only r in dl; gap, alpha and the friction coefficient are appended here,
// giving positions 0 to 3, which is the order the assembly reads. vl holds u, then the normal
// multiplier, then with friction the tangential one.
size_type register_basic_contact_brick(model &md, Coulomb_friction_brick *brick, const varnamelist &vl,
                                       varnamelist dl, const std::string &gap, const std::string &alpha,
                                       const std::string &u, const std::string &lambda_N,
                                       const std::string &friction_coeff) {
  pbrick pb(brick); // owns the brick from here, also when add_brick refuses it
  const bool friction = !brick->terms().frictionless;
  // The order of the pairs fixes which entry of matl and vecl belongs to which coupling at
  // assembly. Without friction there are 4 terms, with friction 8. All are declared non-symmetric,
  // even for the symmetric form, so both (u, lN) and (lN, u) are listed.
  termlist tl;
  const std::string &lN = vl[1];
  tl.emplace_back(u, u, false);
  tl.emplace_back(u, lN, false);
  tl.emplace_back(lN, u, false);
  tl.emplace_back(lN, lN, false);
  if (friction) {
    const std::string &lT = vl[2];
    tl.emplace_back(u, lT, false);
    tl.emplace_back(lT, u, false);
    tl.emplace_back(lT, lT, false);
    // The tangential condition depends on the normal multiplier through the friction threshold,
    // but the normal condition does not depend on the tangential multiplier, so there is no (lN,
    // lT) term to match this one.
    tl.emplace_back(lT, lN, false);
  }
  // Unknown names are refused before the default data are made, so that a refused
  // brick leaves the model as it was.
  for (const std::string &n : vl) md.variable_description(n);
  // An empty gap or alpha is passed over here because it asks for a default, made below.
  for (const std::string &n : {dl[0], gap, alpha, friction_coeff})
    if (!n.empty()) md.variable_description(n);
  // The defaults are single values that stand for all contact nodes: a gap of 0 and an alpha of 1.
  // They are ordinary model data, so their values can be changed later under the generated name.
  dl.push_back(gap.empty() ? default_scalar_data(md, "contact_gap_on_" + u, 0.0) : gap);
  dl.push_back(alpha.empty() ? default_scalar_data(md, "contact_parameter_alpha_on_" + lambda_N, 1.0) : alpha);
  if (friction) dl.push_back(friction_coeff);
  // The rows are given as matrices, so nothing is integrated: the brick gets no integration method
  // and no particular region, and its assembly insists on an empty list of methods.
  return md.add_brick(pb, vl, dl, tl, mimlist(), size_type(-1));
}

// Gives write access to the settings of a brick already in the model. The brick is touched and its
// derived quantities are marked stale at this moment, not when the caller writes, so ask for the
// reference again before each round of changes instead of keeping it across an assembly.
Coulomb_friction_brick &contact_brick(model &md, size_type ib) {
  md.touch_brick(ib);
  // A dynamic cast to the base type accepts the obstacle and non-matching bricks as well, since
  // they derive from it. Any other brick at this index gives a null pointer and is refused.
  const Coulomb_friction_brick *p = dynamic_cast<const Coulomb_friction_brick *>(md.brick_pointer(ib).get());
  LAVO_ASSERT_THROW(p, "Wrong type of brick");
  // The model keeps its bricks behind const handles. A contact brick is made by
  // add_basic_contact_brick for one model only, and the caller holds that model for
  // change: its settings may change here.
  Coulomb_friction_brick &b = const_cast<Coulomb_friction_brick &>(*p);
  b.terms().scaled_ready = false;
  return b;
}

} // namespace

Coulomb_friction_brick::Coulomb_friction_brick(bool symmetric_form, bool frictionless, bool two_displacements)
    : terms_(symmetric_form, frictionless, two_displacements) {
  // Friction links the tangential multiplier to the normal one without a converse term, so the
  // brick is announced as symmetric only when the symmetric form is asked for and there is no
  // friction.
  set_flags("Coulomb friction brick", false, symmetric_form && frictionless, false, true, false);
}

// Reads the variables in the order u1, u2 if there are two displacements, normal multiplier,
// tangential multiplier if there is friction, then leaves the work to the terms object. The data
// are r, gap, alpha and, with friction, its coefficient.
void Coulomb_friction_brick::asm_real_tangent_terms(const model &md, size_type ib, const varnamelist &vl,
                                                    const varnamelist &dl, const mimlist &mims, real_matlist &matl,
                                                    real_veclist &vecl, real_veclist &, size_type,
                                                    unsigned version) const {
  // The method is const but updates terms_, which is a mutable member: it carries the parameters
  // and derived quantities from one assembly to the next. Two assemblies of the same brick must
  // therefore not run at the same time.
  Coulomb_friction_terms &t = terms_;
  LAVO_ASSERT_THROW(mims.empty(), "Contact brick need no mesh_im");
  LAVO_ASSERT_THROW(vl.size() == t.nb_variables(), "Wrong number of variables for contact brick");
  LAVO_ASSERT_THROW(dl.size() == t.nb_data(), "Wrong number of data for contact brick, "
                                                  << dl.size() << " should be " << t.nb_data());
  size_type iv = 0;
  const model_real_plain_vector &u1 = md.real_variable(vl[iv++]);
  // With a single displacement u2 is another name for u1, and without friction lambda_T is another
  // name for lambda_N. These only fill the argument list; the flags in the terms tell which ones
  // count.
  const model_real_plain_vector &u2 = t.two_displacements ? md.real_variable(vl[iv++]) : u1;
  const model_real_plain_vector &lambda_N = md.real_variable(vl[iv++]);
  const model_real_plain_vector &lambda_T = t.frictionless ? lambda_N : md.real_variable(vl[iv++]);

  // Without friction the list ends at dl[2], so alpha is passed again in the last place to avoid
  // reading past the end.
  t.set_parameters(md.real_variable(dl[0]), md.real_variable(dl[1]), md.real_variable(dl[2]),
                   t.frictionless ? md.real_variable(dl[2]) : md.real_variable(dl[3]));
  // Alpha enters the derived quantities, so a newer alpha makes them stale. The check needs the
  // brick's own index because it compares the datum with the last assembly of this brick.
  if (md.variable_newer_than_brick(dl[2], ib)) t.scaled_ready = false;
  // version is a bit mask: a call may ask for the matrices, the right-hand sides or both, and each
  // bit is tested on its own.
  t.assemble_contact_terms(u1, u2, lambda_N, lambda_T, matl, vecl, (version & assembly_matrix) != 0,
                           (version & assembly_rhs) != 0);
}

// Frictionless form: BN gives the normal rows, one per contact node, acting on the displacement
// dofs. The empty coefficient name at the end goes with the frictionless flag, which keeps the
// registration from adding a fourth datum.
size_type add_basic_contact_brick(model &md, const std::string &varname_u, const std::string &multname_n,
                                  const std::string &dataname_r, const contact_row_matrix &BN,
                                  const std::string &dataname_gap, const std::string &dataname_alpha,
                                  bool symmetric) {
  Coulomb_friction_brick *brick = new Coulomb_friction_brick(symmetric, true, false);
  brick->set_BN1(BN);
  return register_basic_contact_brick(md, brick, {varname_u, multname_n}, {dataname_r}, dataname_gap,
                                      dataname_alpha, varname_u, multname_n, std::string());
}

// Form with friction: BT holds the tangential rows that go with those of BN, and the second
// multiplier is appended to the variables. The rows must be set before registration, as the model
// only keeps a const handle to the brick afterwards.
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

contact_row_matrix &contact_brick_set_BN1(model &md, size_type ib) { return contact_brick(md, ib).terms().BN1; }
contact_row_matrix &contact_brick_set_BT1(model &md, size_type ib) { return contact_brick(md, ib).terms().BT1; }

// ------------------------------------------------------------------ rigid obstacle

Coulomb_friction_brick_rigid_obstacle::Coulomb_friction_brick_rigid_obstacle(bool frictionless, bool symmetric_form,
                                                                             const std::string &expression)
    : Coulomb_friction_brick(symmetric_form, frictionless, false), expression_(expression) {}

// Computes gaps and rows from the obstacle expression and the contact region, keeps them in the
// terms object, and rebuilds them only when the space of the displacement has changed. The
// multiplier values and parameters are read anew on each call.
void Coulomb_friction_brick_rigid_obstacle::asm_real_tangent_terms(const model &md, size_type ib,
                                                                   const varnamelist &vl, const varnamelist &dl,
                                                                   const mimlist &mims, real_matlist &matl,
                                                                   real_veclist &vecl, real_veclist &,
                                                                   size_type region, unsigned version) const {
  Coulomb_friction_terms &t = terms_;
  const bool friction = !t.frictionless;
  LAVO_ASSERT_THROW(mims.size() == 1, "This contact brick needs one mesh_im");
  // The boolean counts as 0 or 1: with friction 2 + 1 = 3 variables and 1 + 1 = 2 data are
  // expected, otherwise 2 and 1.
  LAVO_ASSERT_THROW(vl.size() == size_type(2 + friction),
                    "Wrong number of variables for contact brick: " << vl.size() << " should be " << 2 + friction);
  LAVO_ASSERT_THROW(dl.size() == size_type(1 + friction),
                    "Wrong number of data for contact brick: " << dl.size() << " should be " << 1 + friction);
  const model_real_plain_vector &u = md.real_variable(vl[0]);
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
  // This has to follow the rebuild, since the coefficient is spread over t.nbc() contact nodes and
  // that number may have just changed.
  if (friction)
    assign_node_parameter(t.friction_coeff, md.real_variable(dl[1]), t.nbc(),
                          "Parameter friction_coeff has a wrong size");
  t.assemble_contact_terms(u, u, lambda_N, lambda_T, matl, vecl, (version & assembly_matrix) != 0,
                           (version & assembly_rhs) != 0);
}

size_type add_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                const std::string &multname_n, const std::string &dataname_r,
                                                size_type region, const std::string &obstacle, bool symmetric) {
  // Mind the order of the two booleans: this constructor takes frictionless first and the
  // symmetric form second, while the base class takes them the other way round. Swapping them
  // would still compile.
  pbrick pb(new Coulomb_friction_brick_rigid_obstacle(true, symmetric, obstacle));
  // Same pairs in the same order as for the basic brick, because both use the same assembly
  // routine of the terms object.
  const termlist tl = {{varname_u, varname_u, false},
                       {varname_u, multname_n, false},
                       {multname_n, varname_u, false},
                       {multname_n, multname_n, false}};
  // The integration method is handed over by address and used at each assembly, so it must live as
  // long as the brick is in use.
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
  // The first four pairs repeat the frictionless list, so the normal terms keep positions 0 to 3
  // and the tangential ones take 4 to 7. Only the threshold coupling (multname_t, multname_n) has
  // no mirror image.
  const termlist tl = {{varname_u, varname_u, false},   {varname_u, multname_n, false},
                       {multname_n, varname_u, false},  {multname_n, multname_n, false},
                       {varname_u, multname_t, false},  {multname_t, varname_u, false},
                       {multname_t, multname_t, false}, {multname_t, multname_n, false}};
  return md.add_brick(pb, {varname_u, multname_n, multname_t}, {dataname_r, dataname_friction_coeff}, tl, {&mim},
                      region);
}

// ------------------------------------------------------- continuous and penalized bricks

namespace {

// The value size_type(-1) stands for no particular region and selects all the elements; other
// numbers are looked up in the mesh.
mesh_region region_of(const mesh &m, size_type region) {
  if (region == size_type(-1)) return mesh_region::all_convexes();
  return m.region(region);
}

// The space of a field; a fixed-size entry given for a field is refused.
const mesh_fem &field_space(const model &md, const std::string &name) {
  // Checked before the space is asked for, because a plain vector has no finite element space to
  // integrate on.
  LAVO_ASSERT_THROW(md.variable_description(name).is_fem_dependent,
                    "Contact brick: " << name << " should be a field on a finite element space");
  return md.mesh_fem_of_variable(name);
}

// Components per dof of a field's value.
size_type components(const std::vector<double> &v, const mesh_fem &mf) {
  // Works for scalar and vector spaces alike: 150 values on a scalar space of 50 dofs give 150 * 1
  // / 50 = 3, and 150 values on a space of dimension 3 with 150 dofs give 150 * 3 / 150 = 3. An
  // empty space gives 0, which the callers' checks then refuse.
  return mf.nb_dof() ? size_type(v.size() * mf.get_qdim() / mf.nb_dof()) : 0;
}

// The friction coefficient (a value, or a scalar field), alpha and W of the data list,
// from position first.
void read_friction_data(const model &md, const varnamelist &dl, size_type first, contact_fields &f) {
  // The position of the coefficient depends on the brick: the continuous brick calls with first =
  // 2, the penalized one with 2 for option 1 and 3 for option 2, where a multiplier datum comes
  // before it.
  const std::string &cname = dl[first];
  const std::vector<double> &c = md.real_variable(cname);
  // For a field, mf_coeff is set and the values live on that space. For a single value mf_coeff
  // stays null, which is how the two cases can be told apart later.
  if (md.variable_description(cname).is_fem_dependent) {
    f.mf_coeff = &md.mesh_fem_of_variable(cname);
    LAVO_ASSERT_THROW(components(c, *f.mf_coeff) == 1,
                      "the data corresponding to the friction coefficient has not the right format");
  } else {
    LAVO_ASSERT_THROW(c.size() == 1, "the data corresponding to the friction coefficient has not the right format");
  }
  f.coeff = c;
  // Alpha and W are optional and found only by position, so W can be present only after alpha.
  // When they are absent, the caller's initial values stay: alpha 1 and a null W.
  if (dl.size() > first + 1) {
    const std::vector<double> &a = md.real_variable(dl[first + 1]);
    LAVO_ASSERT_THROW(a.size() == 1, "Parameter alpha should be a scalar");
    f.alpha = a[0];
  }
  if (dl.size() > first + 2) f.W = &md.real_variable(dl[first + 2]);
}

double scalar_r(const model &md, const std::string &name) {
  const std::vector<double> &r = md.real_variable(name);
  LAVO_ASSERT_THROW(r.size() == 1, "Parameter r should be a scalar");
  return r[0];
}

} // namespace

Coulomb_friction_continuous_brick::Coulomb_friction_continuous_brick(bool contact_only, int option)
    : contact_only_(contact_only), option_(option) {
  // Only option 2 without friction is announced as symmetric; this agrees with the add function,
  // which declares all its terms symmetric in that case alone.
  set_flags("Continuous Coulomb friction brick", false, option == 2 && contact_only, false, true, false);
}

// Integrates contact with an obstacle field over a region, with the contact stress as second
// variable. Nothing is kept between calls: the fields are collected from the model each time, then
// the matrices and right-hand sides are filled as version asks.
void Coulomb_friction_continuous_brick::asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl,
                                                               const varnamelist &dl, const mimlist &mims,
                                                               real_matlist &matl, real_veclist &vecl,
                                                               real_veclist &, size_type region,
                                                               unsigned version) const {
  const bool co = contact_only_;
  LAVO_ASSERT_THROW(mims.size() == 1, "Continuous Coulomb friction brick need a single mesh_im");
  LAVO_ASSERT_THROW(vl.size() == 2, "Continuous Coulomb friction brick need two variables");
  // With friction the coefficient must be there: the range starts at 3.
  const size_type dmin = co ? 2 : 3;
  LAVO_ASSERT_THROW(dl.size() >= dmin && dl.size() <= 5, "Wrong number of data for continuous Coulomb friction "
                                                             << "brick, " << dl.size() << " should be between "
                                                             << dmin << " and 5.");
  // The number of terms follows from how the brick was added. Options 1 and 4 have 3 terms. Option
  // 3 has a further (u, u) term, hence 4. Option 2 has 4 with friction but 3 without, where a
  // single symmetric (u, l) term replaces the pair (u, l), (l, u).
  LAVO_ASSERT_THROW(matl.size() == size_type(3 + (option_ == 3) + (option_ == 2 && !co)),
                    "Wrong number of terms for continuous Coulomb friction brick");
  const mesh_fem &mf_u = field_space(md, vl[0]);
  const mesh_fem &mf_lambda = field_space(md, vl[1]);
  // Without friction the multiplier is a scalar normal stress; with friction it is the whole
  // stress vector and needs as many components as the displacement.
  LAVO_ASSERT_THROW(mf_lambda.get_qdim() == (co ? 1u : unsigned(mf_u.get_qdim())),
                    "The contact stress has not the right dimension");
  const mesh_fem &mf_obs = field_space(md, dl[0]);
  const std::vector<double> &obs = md.real_variable(dl[0]);
  LAVO_ASSERT_THROW(components(obs, mf_obs) == 1, "the data corresponding to the obstacle has not the right format");
  const double r = scalar_r(md, dl[1]);
  // The last four entries are the defaults for the friction data: no coefficient space, no
  // coefficient, no W, and alpha 1. They stay as they are for pure contact.
  contact_fields f{mf_u, md.real_variable(vl[0]), mf_lambda, md.real_variable(vl[1]), mf_obs, obs, nullptr, {}, nullptr, 1.0};
  if (!co) read_friction_data(md, dl, 2, f);
  const mesh_region rg = region_of(mf_u.linked_mesh(), region);
  if (version & assembly_matrix) {
    LAVO_TRACE(2, "Continuous Coulomb friction tangent term");
    for (auto &M : matl) lavo::clear(M);
    // M4 is the place of the (u, u) term. With 4 terms it is the last one. With 3 terms it names
    // matl[1] again: for pure contact with option 2 that is the (u, u) term itself, while for
    // options 1 and 4 there is no such term and the argument is merely filled.
    model_real_sparse_matrix &M4 = matl.size() == 4 ? matl[3] : matl[1];
    if (co)
      asm_continuous_contact_tangent(matl[0], matl[1], matl[2], M4, *mims[0], f, size_type(option_), rg, r);
    else
      asm_continuous_friction_tangent(matl[0], matl[1], matl[2], M4, *mims[0], f, size_type(option_), rg, r);
  }
  if (version & assembly_rhs) {
    // Each variable gets its residual through one term only: vecl[0] for the displacement and
    // vecl[2] for the multiplier, whose (l, l) term is third in every layout. The other vectors
    // are cleared and stay zero, so nothing is counted twice.
    for (auto &V : vecl) lavo::clear(V);
    if (co)
      asm_continuous_contact_rhs(vecl[0], vecl[2], *mims[0], f, size_type(option_), rg, r);
    else
      asm_continuous_friction_rhs(vecl[0], vecl[2], *mims[0], f, size_type(option_), rg, r);
  }
}

penalized_Coulomb_friction_brick::penalized_Coulomb_friction_brick(bool contact_only, int option)
    : Coulomb_friction_continuous_brick(contact_only, option) {
  // The base constructor has already set a name and flags for the continuous brick; this later
  // call sets those of the penalized one, where symmetry depends on the absence of friction and
  // not on the option.
  set_flags(contact_only ? "Continuous penalized contact brick" : "Continuous penalized Coulomb friction brick",
            false, contact_only, true, true, false);
}

// Here the displacement is the only unknown, so there is a single term. Option 1 works from the
// obstacle and r alone; option 2 also takes a contact stress, read as a datum that the solver does
// not change.
void penalized_Coulomb_friction_brick::asm_real_tangent_terms(const model &md, size_type, const varnamelist &vl,
                                                              const varnamelist &dl, const mimlist &mims,
                                                              real_matlist &matl, real_veclist &vecl,
                                                              real_veclist &, size_type region,
                                                              unsigned version) const {
  const bool co = contact_only_;
  const size_type opt1 = option_ == 1;
  LAVO_ASSERT_THROW(mims.size() == 1, "Penalized Coulomb friction brick need a single mesh_im");
  LAVO_ASSERT_THROW(vl.size() == 1, "Penalized Coulomb friction brick need a single variable");
  // With friction the coefficient must be there: the range starts one further.
  const size_type a = 3 - opt1 + (co ? 0 : 1), b = co ? a : a + 2;
  LAVO_ASSERT_THROW(dl.size() >= a && dl.size() <= b, "Wrong number of data for penalized Coulomb friction "
                                                          << "brick, " << dl.size() << " should be between " << a
                                                          << " and " << b << ".");
  LAVO_ASSERT_THROW(matl.size() == 1, "Wrong number of terms for penalized Coulomb friction brick");
  const mesh_fem &mf_u = field_space(md, vl[0]);
  const size_type N = mf_u.linked_mesh().dim();
  const mesh_fem &mf_obs = field_space(md, dl[0]);
  const std::vector<double> &obs = md.real_variable(dl[0]);
  LAVO_ASSERT_THROW(components(obs, mf_obs) == 1, "the data corresponding to the obstacle has not the right format");
  const double r = scalar_r(md, dl[1]);
  // Option 1 has no contact stress, yet the field structure needs some space and vector in that
  // place, so the obstacle stands in.
  const mesh_fem *mf_lambda = &mf_obs;
  const std::vector<double> *lambda = &obs;
  if (!opt1) {
    mf_lambda = &field_space(md, dl[2]);
    lambda = &md.real_variable(dl[2]);
    // The stress is scalar for pure contact. With friction it needs one component per dimension of
    // the mesh, since it then holds the tangential part too.
    LAVO_ASSERT_THROW(components(*lambda, *mf_lambda) == (co ? 1 : N),
                      "the data corresponding to the contact stress has not the right format");
  }
  contact_fields f{mf_u, md.real_variable(vl[0]), *mf_lambda, *lambda, mf_obs, obs, nullptr, {}, nullptr, 1.0};
  // The start position is 3 - 1 = 2 for option 1 and 3 - 0 = 3 for option 2, just past the contact
  // stress.
  if (!co) read_friction_data(md, dl, 3 - opt1, f);
  const mesh_region rg = region_of(mf_u.linked_mesh(), region);
  if (version & assembly_matrix) {
    LAVO_TRACE(2, "Penalized Coulomb friction tangent term");
    lavo::clear(matl[0]);
    if (co)
      asm_penalized_contact_tangent(matl[0], *mims[0], f, size_type(option_), rg, r);
    else
      asm_penalized_friction_tangent(matl[0], *mims[0], f, size_type(option_), rg, r);
  }
  if (version & assembly_rhs) {
    lavo::clear(vecl[0]);
    if (co)
      asm_penalized_contact_rhs(vecl[0], *mims[0], f, size_type(option_), rg, r);
    else
      asm_penalized_friction_rhs(vecl[0], *mims[0], f, size_type(option_), rg, r);
  }
}

size_type add_continuous_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                           const std::string &multname, const std::string &obstacle,
                                                           const std::string &dataname_r, size_type region,
                                                           int option) {
  LAVO_ASSERT_THROW(option >= 1 && option <= 4, "Incorrect option for continuous contact brick");
  pbrick pb(new Coulomb_friction_continuous_brick(true, option));
  const std::string &u = varname_u, &l = multname;
  termlist tl;
  // The order differs from the other options: (u, u) takes position 1 here, where they have (l,
  // u). In all of them (l, l) stays at position 2, on which the right-hand side relies.
  if (option == 2) {
    tl = {{u, l, true}, {u, u, true}, {l, l, true}};
  } else {
    tl = {{u, l, false}, {l, u, false}, {l, l, true}};
    if (option == 3) tl.emplace_back(u, u, true);
  }
  return md.add_brick(pb, {u, l}, {obstacle, dataname_r}, tl, {&mim}, region);
}

size_type add_continuous_contact_with_friction_with_rigid_obstacle_brick(
    model &md, const mesh_im &mim, const std::string &varname_u, const std::string &multname,
    const std::string &obstacle, const std::string &dataname_r, const std::string &dataname_friction_coeff,
    size_type region, int option, const std::string &dataname_alpha, const std::string &dataname_wt) {
  LAVO_ASSERT_THROW(option >= 1 && option <= 4, "Incorrect option for continuous contact brick");
  pbrick pb(new Coulomb_friction_continuous_brick(false, option));
  const std::string &u = varname_u, &l = multname;
  termlist tl = {{u, l, false}, {l, u, false}, {l, l, true}};
  // The (u, u) term is appended last so that the first three positions are the same for all
  // options with friction.
  if (option == 2 || option == 3) tl.emplace_back(u, u, true);
  varnamelist dl = {obstacle, dataname_r, dataname_friction_coeff};
  // The data are read by position, so dataname_wt is taken only together with an alpha; a name
  // given without alpha is left out, as it would otherwise be read as alpha.
  if (!dataname_alpha.empty()) {
    dl.push_back(dataname_alpha);
    if (!dataname_wt.empty()) dl.push_back(dataname_wt);
  }
  return md.add_brick(pb, {u, l}, dl, tl, {&mim}, region);
}

size_type add_penalized_contact_with_rigid_obstacle_brick(model &md, const mesh_im &mim, const std::string &varname_u,
                                                          const std::string &obstacle, const std::string &dataname_r,
                                                          size_type region, int option,
                                                          const std::string &dataname_n) {
  LAVO_ASSERT_THROW(option == 1 || option == 2, "Penalized contact brick : invalid option");
  pbrick pb(new penalized_Coulomb_friction_brick(true, option));
  varnamelist dl = {obstacle, dataname_r};
  // dataname_n counts only for option 2. Option 1 leaves it out, which keeps the list at the exact
  // length its assembly expects.
  if (option == 2) dl.push_back(dataname_n);
  return md.add_brick(pb, {varname_u}, dl, {{varname_u, varname_u, true}}, {&mim}, region);
}

size_type add_penalized_contact_with_friction_with_rigid_obstacle_brick(
    model &md, const mesh_im &mim, const std::string &varname_u, const std::string &obstacle,
    const std::string &dataname_r, const std::string &dataname_friction_coeff, size_type region, int option,
    const std::string &dataname_lambda, const std::string &dataname_alpha, const std::string &dataname_wt) {
  LAVO_ASSERT_THROW(option == 1 || option == 2, "Penalized contact brick : invalid option");
  pbrick pb(new penalized_Coulomb_friction_brick(false, option));
  varnamelist dl = {obstacle, dataname_r};
  // The stress datum must come before the coefficient: the assembly looks for the coefficient at
  // position 3 in option 2 and at position 2 in option 1.
  if (option == 2) dl.push_back(dataname_lambda);
  dl.push_back(dataname_friction_coeff);
  if (!dataname_alpha.empty()) {
    dl.push_back(dataname_alpha);
    if (!dataname_wt.empty()) dl.push_back(dataname_wt);
  }
  return md.add_brick(pb, {varname_u}, dl, {{varname_u, varname_u, true}}, {&mim}, region);
}

// ------------------------------------------------------------ non-matching meshes

Coulomb_friction_brick_nonmatching_meshes::Coulomb_friction_brick_nonmatching_meshes(
    bool symmetric_form, bool frictionless, bool two_displacements, const std::vector<size_type> &rg1,
    const std::vector<size_type> &rg2, bool slave1, bool slave2)
    : Coulomb_friction_brick(symmetric_form, frictionless, two_displacements), rg1_(rg1), rg2_(rg2),
      slave1_(slave1), slave2_(slave2) {}

// Pairs nodes across the two boundaries and turns the pairs into gaps, normal and tangential rows
// and node weights. This is costly, so it is done on the first call and when either displacement
// space has changed; otherwise only r, the friction coefficient and the variables are read anew.
void Coulomb_friction_brick_nonmatching_meshes::asm_real_tangent_terms(const model &md, size_type ib,
                                                                       const varnamelist &vl, const varnamelist &dl,
                                                                       const mimlist &mims, real_matlist &matl,
                                                                       real_veclist &vecl, real_veclist &,
                                                                       size_type, unsigned version) const {
  Coulomb_friction_terms &t = terms_;
  LAVO_ASSERT_THROW(mims.size() == 2, "This contact brick needs two mesh_im");
  LAVO_ASSERT_THROW(vl.size() == t.nb_variables(), "Wrong number of variables for contact brick");
  LAVO_ASSERT_THROW(dl.size() == size_type(t.frictionless ? 1 : 2), "Wrong number of data for contact brick");
  size_type iv = 0;
  const std::string &u1name = vl[iv++];
  const std::string &u2name = t.two_displacements ? vl[iv++] : u1name;
  const model_real_plain_vector &u1 = md.real_variable(u1name), &u2 = md.real_variable(u2name);
  const mesh_fem &mf1 = md.mesh_fem_of_variable(u1name), &mf2 = md.mesh_fem_of_variable(u2name);
  const model_real_plain_vector &lambda_N = md.real_variable(vl[iv++]);
  const model_real_plain_vector &lambda_T = t.frictionless ? lambda_N : md.real_variable(vl[iv++]);
  // The number of contact nodes is taken from the multiplier, which was sized when the brick was
  // added. The pairs found in a rebuild have to fit this number, so a remeshing that changes the
  // count also needs multipliers of a new size.
  const size_type nbc = size_type(lambda_N.size());
  const model_real_plain_vector &vr = md.real_variable(dl[0]);
  LAVO_ASSERT_THROW(vr.size() == 1, "Parameter r should be a scalar");
  t.r = vr[0];
  if (!t.frictionless)
    assign_node_parameter(t.friction_coeff, md.real_variable(dl[1]), nbc, "Parameter friction_coeff has a wrong size");

  if (md.data_newer_than_brick(u1name, ib) || md.data_newer_than_brick(u2name, ib) || t.nbc() == 0) {
    check_pure_lagrange_contact_space(mf1, size_type(-1));
    if (t.two_displacements) check_pure_lagrange_contact_space(mf2, size_type(-1));
    // Regions are matched by position and the longer list is cut: with rg1 = {1, 2, 3} and rg2 =
    // {7, 8} the pairs are (1, 7) and (2, 8), and region 3 takes no part.
    const size_type nk = size_type(std::min(rg1_.size(), rg2_.size()));
    std::vector<contact_node_pair> pairs;
    for (size_type k = 0; k < nk; ++k) append_contact_node_pairs(mf1, rg1_[k], pairs, mf2, rg2_[k], slave1_, slave2_);
    // Tangential directions per contact node: 2 for a displacement in 3D, so 10 contact nodes give
    // 10 rows in BN1 and 20 in BT1. The tangential multiplier is sized by the same formula.
    const size_type nbf = mf1.get_qdim() - 1;
    t.gap.resize(nbc);
    // New matrices are assigned instead of refilling the old ones, so that no entries of a former
    // pairing remain and the column count follows the present space.
    t.BN1 = contact_row_matrix(nbc, mf1.nb_dof());
    if (t.two_displacements) t.BN2 = contact_row_matrix(nbc, mf2.nb_dof());
    if (!t.frictionless) {
      t.BT1 = contact_row_matrix(nbc * nbf, mf1.nb_dof());
      if (t.two_displacements) t.BT2 = contact_row_matrix(nbc * nbf, mf2.nb_dof());
    }
    build_contact_node_matrices(mf1, mf2, pairs, t.gap, t.BN1, t.two_displacements ? &t.BN2 : nullptr,
                                t.frictionless ? nullptr : &t.BT1,
                                !t.frictionless && t.two_displacements ? &t.BT2 : nullptr);
    double L = largest_extent(mf1.linked_mesh());
    // The second call starts from the first result, so L covers both meshes and the weights of
    // both sides share one length scale.
    if (t.two_displacements) L = largest_extent(mf2.linked_mesh(), L);
    t.alpha.assign(nbc, 0.0);
    // index runs on through all the calls, so each one continues at the row where the last
    // stopped. The loop must go through regions and sides in the same order as the pairs were
    // listed, or a weight would land on another node's row.
    size_type index = 0;
    for (size_type k = 0; k < nk; ++k) {
      if (slave1_) append_contact_node_weights(mf1, *mims[0], rg1_[k], L, t.alpha, index);
      if (slave2_) append_contact_node_weights(mf2, *mims[1], rg2_[k], L, t.alpha, index);
    }
    // The rows and alpha are new, so what was derived from the old ones must not be reused in the
    // assembly below.
    t.scaled_ready = false;
  }
  t.assemble_contact_terms(u1, u2, lambda_N, lambda_T, matl, vecl, (version & assembly_matrix) != 0,
                           (version & assembly_rhs) != 0);
}

namespace {

// The multiplier's name: a fresh default, or the given one when it is free.
std::string multiplier_name(const model &md, const std::string &given, const char *default_name) {
  if (given.empty()) return md.new_name(default_name);
  // new_name gives a name back unchanged when it is free, so a different answer means the model
  // already uses it.
  LAVO_ASSERT_THROW(md.new_name(given) == given, "The given name for the multiplier is alraedy reserved in the model");
  return given;
}

// Common part of both public functions. A null lT means no friction, and equal displacement names
// mean one field on both sides, so that each displacement term is listed once. lN and lT are read
// as wishes and written back as the names really used.
size_type add_nonmatching_brick(model &md, const mesh_im &mim1, const mesh_im &mim2, const std::string &u1,
                                const std::string &u2, std::string &lN, std::string *lT, const std::string &r,
                                const std::string &friction_coeff, const std::vector<size_type> &rg1,
                                const std::vector<size_type> &rg2, bool slave1, bool slave2, bool symmetric) {
  const bool two = u1 != u2, friction = lT != nullptr;
  const mesh_fem &mf1 = md.mesh_fem_of_variable(u1), &mf2 = md.mesh_fem_of_variable(u2);
  // The multipliers need their size before the brick has ever been assembled, so the contact nodes
  // are counted here in advance with the same regions and slave sides that the assembly uses for
  // pairing.
  const size_type nbc = nonmatching_contact_node_count(mf1, mf2, rg1, rg2, slave1, slave2);
  // Both names are settled before anything is added, and the other names checked, so
  // that a refused brick leaves the model as it was.
  const std::string nN = multiplier_name(md, lN, friction ? "contact_normal_multiplier" : "contact_multiplier");
  std::string nT;
  if (friction) {
    nT = multiplier_name(md, *lT, "contact_tangent_multiplier");
    // Each name was tested against the model alone, where neither exists yet. They can still
    // coincide: with lN given as contact_tangent_multiplier and lT empty, the default for lT would
    // be that same free name.
    LAVO_ASSERT_THROW(nT != nN, "The given name for the multiplier is alraedy reserved in the model");
  }
  md.variable_description(r);
  if (friction) md.variable_description(friction_coeff);
  pbrick pb(new Coulomb_friction_brick_nonmatching_meshes(symmetric, !friction, two, rg1, rg2, slave1, slave2));
  // The terms of u2 are placed between those of u1 and the multiplier blocks. With two
  // displacements this gives 7 terms without friction and 13 with it; with one displacement it is
  // the list of 4 or 8 used by the other nodal bricks.
  termlist tl;
  tl.emplace_back(u1, u1, false);
  if (two) tl.emplace_back(u2, u2, false);
  tl.emplace_back(u1, nN, false);
  tl.emplace_back(nN, u1, false);
  if (two) {
    tl.emplace_back(u2, nN, false);
    tl.emplace_back(nN, u2, false);
  }
  tl.emplace_back(nN, nN, false);
  if (friction) {
    tl.emplace_back(u1, nT, false);
    tl.emplace_back(nT, u1, false);
    if (two) {
      tl.emplace_back(u2, nT, false);
      tl.emplace_back(nT, u2, false);
    }
    tl.emplace_back(nT, nT, false);
    tl.emplace_back(nT, nN, false);
  }
  varnamelist vl = {u1};
  if (two) vl.push_back(u2);
  vl.push_back(nN);
  if (friction) vl.push_back(nT);
  varnamelist dl = {r};
  if (friction) dl.push_back(friction_coeff);
  // The multipliers must exist before add_brick, which is given their names. They are fixed-size
  // variables, as they hold one value per contact node, or one per tangential direction, and
  // belong to no finite element space.
  md.add_fixed_size_variable(nN, nbc);
  if (friction) md.add_fixed_size_variable(nT, nbc * (mf1.get_qdim() - 1));
  const size_type ib = md.add_brick(pb, vl, dl, tl, {&mim1, &mim2}, size_type(-1));
  // The caller's strings change only once the brick has been added, so after an exception they
  // still hold what was passed in.
  lN = nN;
  if (friction) *lT = nT;
  return ib;
}

} // namespace

// Frictionless form. multname_n is both input and output: leave it empty to get a generated name,
// and read it afterwards to find the multiplier in the model.
size_type add_contact_between_nonmatching_meshes_brick(model &md, const mesh_im &mim1, const mesh_im &mim2,
                                                       const std::string &varname_u1,
                                                       const std::string &varname_u2, std::string &multname_n,
                                                       const std::string &dataname_r,
                                                       const std::vector<size_type> &rg1,
                                                       const std::vector<size_type> &rg2, bool slave1, bool slave2,
                                                       bool symmetric) {
  return add_nonmatching_brick(md, mim1, mim2, varname_u1, varname_u2, multname_n, nullptr, dataname_r,
                               std::string(), rg1, rg2, slave1, slave2, symmetric);
}

// Form with friction: passing the address of multname_t is what turns friction on in the common
// function, even when the string is empty and only asks for a generated name.
size_type add_contact_between_nonmatching_meshes_brick(
    model &md, const mesh_im &mim1, const mesh_im &mim2, const std::string &varname_u1,
    const std::string &varname_u2, std::string &multname_n, std::string &multname_t, const std::string &dataname_r,
    const std::string &dataname_friction_coeff, const std::vector<size_type> &rg1,
    const std::vector<size_type> &rg2, bool slave1, bool slave2, bool symmetric) {
  return add_nonmatching_brick(md, mim1, mim2, varname_u1, varname_u2, multname_n, &multname_t, dataname_r,
                               dataname_friction_coeff, rg1, rg2, slave1, slave2, symmetric);
}

} // namespace velmor
