/*
 * Counts a chain of bricks and holds the values of their parameters. Each counting accessor runs
 * context_check first, which triggers update_from_context when something the brick depends on has
 * changed; that recount rebuilds the derived lists from the sub-bricks and the brick's own spaces.
 * Parameters register themselves with their brick by name and make it depend on their space, so a
 * new space leads to a recount, while a new value on the same space just marks the parameter
 * MODIFIED.
 */
#include "legacy/velmor_modeling.h"

#include <sstream>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_fem_pool.h"
#include "space/velmor_mesh_im.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

const mesh_fem &degree0_space(const mesh_fem &mf) { return classical_lagrange_mesh_fem(mf.linked_mesh(), 0); }

// ---------------------------------------------------------------------------------------
// Brick base

mdbrick_abstract_common_base::mdbrick_abstract_common_base() { add_dependency(settings_); }

mdbrick_abstract_common_base::~mdbrick_abstract_common_base() = default;

// Rebuilds the derived data from nothing, with nb_total_dof serving as the running offset. For a
// sub-brick of 12 unknowns, an own space of 5 dofs and 1 additional unknown, the own space starts
// at 12, the additional unknown is number 17 and the total is 18.
void mdbrick_abstract_common_base::update_from_context() const {
  nb_total_dof = 0;
  nb_total_constraints = 0;
  total_mixed_variables.clear();
  total_is_linear = proper_is_linear;
  total_is_symmetric = proper_is_symmetric;
  total_is_coercive = proper_is_coercive;
  mesh_fems.clear();
  mesh_ims.clear();
  mesh_fems_info.clear();
  mesh_fem_positions.clear();

  for (const mdbrick_abstract_common_base *s : subbricks) {
    // The sub-brick's fields are read directly below, without its accessors, so it has to be
    // brought up to date here.
    s->context_check();
    for (size_type k = 0; k < s->mesh_fems.size(); ++k) {
      mesh_fems.push_back(s->mesh_fems[k]);
      mesh_fems_info.push_back(s->mesh_fems_info[k]);
      // Positions in s count from its own first unknown. nb_total_dof is still the offset of s at
      // this point, which is why its dofs are added to the total at the end of the loop body.
      mesh_fem_positions.push_back(s->mesh_fem_positions[k] + nb_total_dof);
    }
    mesh_ims.insert(mesh_ims.end(), s->mesh_ims.begin(), s->mesh_ims.end());
    total_is_linear = total_is_linear && s->total_is_linear;
    total_is_symmetric = total_is_symmetric && s->total_is_symmetric;
    total_is_coercive = total_is_coercive && s->total_is_coercive;
    for (size_type i : s->total_mixed_variables) total_mixed_variables.add(i + nb_total_dof);
    nb_total_dof += s->nb_total_dof;
    nb_total_constraints += s->nb_total_constraints;
  }
  for (size_type k = 0; k < proper_mesh_fems.size(); ++k) {
    mesh_fems.push_back(proper_mesh_fems[k]);
    mesh_fems_info.push_back(proper_mesh_fems_info[k]);
    mesh_fem_positions.push_back(nb_total_dof);
    nb_total_dof += proper_mesh_fems[k]->nb_dof();
  }
  mesh_ims.insert(mesh_ims.end(), proper_mesh_ims.begin(), proper_mesh_ims.end());
  // Runs once the spaces are all listed, since num_fem is an index in the whole chain; at() throws
  // when it is out of range. The kind goes into this brick's copy of the infos, so the sub-bricks
  // do not see it, and a later kind for the same boundary replaces the earlier one.
  for (const boundary_cond_info &b : proper_boundary_cond_info)
    mesh_fems_info.at(b.num_fem).boundaries[b.boundary] = b.kind;

  // The kind's bookkeeping may change its own lists; the recount is const only to callers.
  const_cast<mdbrick_abstract_common_base *>(this)->proper_update();

  // Added after proper_update, which may set these two numbers. While it runs, nb_total_dof is
  // therefore the index of the brick's first additional unknown.
  nb_total_dof += proper_additional_dof;
  nb_total_constraints += proper_nb_constraints;
  // No offset here, unlike for the sub-bricks: the brick's own mixed variables are already
  // numbered in its chain.
  for (size_type i : proper_mixed_variables) total_mixed_variables.add(i);
}

size_type mdbrick_abstract_common_base::nb_dof() const {
  context_check();
  return nb_total_dof;
}
size_type mdbrick_abstract_common_base::nb_constraints() const {
  context_check();
  return nb_total_constraints;
}
bool mdbrick_abstract_common_base::is_linear() const {
  context_check();
  return total_is_linear;
}
bool mdbrick_abstract_common_base::is_symmetric() const {
  context_check();
  return total_is_symmetric;
}
bool mdbrick_abstract_common_base::is_coercive() const {
  context_check();
  return total_is_coercive;
}
const dal::bit_vector &mdbrick_abstract_common_base::mixed_variables() const {
  context_check();
  return total_mixed_variables;
}
size_type mdbrick_abstract_common_base::dim() const {
  context_check();
  LAVO_ASSERT_THROW(!mesh_fems.empty(), "no mesh_fem in this brick chain");
  return mesh_fems[0]->linked_mesh().dim();
}
size_type mdbrick_abstract_common_base::nb_chain_mesh_fems() const {
  context_check();
  return size_type(mesh_fems.size());
}
const mesh_fem &mdbrick_abstract_common_base::get_chain_mesh_fem(size_type i) const {
  context_check();
  return *mesh_fems[i];
}
size_type mdbrick_abstract_common_base::get_chain_mesh_fem_position(size_type i) const {
  context_check();
  return mesh_fem_positions[i];
}
// The list is cleared and refilled by each recount, so iterators into it must not be kept across
// one.
const std::vector<const mesh_fem *> &mdbrick_abstract_common_base::chain_mesh_fems() const {
  context_check();
  return mesh_fems;
}
const std::vector<const mesh_im *> &mdbrick_abstract_common_base::chain_mesh_ims() const {
  context_check();
  return mesh_ims;
}
const std::vector<mesh_fem_info> &mdbrick_abstract_common_base::chain_mesh_fems_info() const {
  context_check();
  return mesh_fems_info;
}
const mesh_im &mdbrick_abstract_common_base::first_mesh_im() const {
  context_check();
  LAVO_ASSERT_THROW(!mesh_ims.empty(), "no mesh_im in this brick chain");
  return *mesh_ims[0];
}

mdbrick_abstract_parameter *mdbrick_abstract_common_base::get_param(const std::string &name) const {
  auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : it->second;
}
// To be called once the new values have been used: it wipes the MODIFIED marks by which
// parameters_is_any_modified detects a change.
void mdbrick_abstract_common_base::parameters_set_uptodate() {
  for (auto &p : parameters) p.second->set_state(mdbrick_abstract_parameter::UPTODATE);
}
bool mdbrick_abstract_common_base::parameters_is_any_modified() const {
  for (const auto &p : parameters)
    if (p.second->get_state() != mdbrick_abstract_parameter::UPTODATE) return true;
  return false;
}

void mdbrick_abstract_common_base::change_context() const { settings_.touch(); }

// The order of these calls fixes the numbering of unknowns and constraint rows. The brick is held
// by address, so it must outlive this one.
void mdbrick_abstract_common_base::add_subbrick(mdbrick_abstract_common_base &b) {
  subbricks.push_back(&b);
  add_dependency(b);
}
// The two lists are parallel: the recount reads both with the same index.
void mdbrick_abstract_common_base::add_proper_mesh_fem(const mesh_fem &mf, size_type brick_ident, size_type info) {
  proper_mesh_fems.push_back(&mf);
  proper_mesh_fems_info.emplace_back(brick_ident, info);
  add_dependency(mf);
}
void mdbrick_abstract_common_base::add_proper_mesh_im(const mesh_im &mim) {
  proper_mesh_ims.push_back(&mim);
  add_dependency(mim);
}
void mdbrick_abstract_common_base::add_proper_boundary_info(size_type num_fem, size_type boundary, size_type kind) {
  proper_boundary_cond_info.push_back(boundary_cond_info{num_fem, boundary, kind});
}
// context_check returns true when it has just recounted, so the chain is not counted twice. The
// recount calls the virtual proper_update, pure in the base, hence the call belongs in the
// constructor of the concrete brick.
void mdbrick_abstract_common_base::force_update() {
  if (!context_check()) update_from_context();
}

mesh_region brick_region(const mesh &m, size_type b) {
  if (b == size_type(-1)) return mesh_region::all_convexes();
  return m.region(b);
}

// ---------------------------------------------------------------------------------------
// Parameters

mdbrick_abstract_parameter::mdbrick_abstract_parameter(const std::string &n, mdbrick_abstract_common_base *b)
    : brick(b), name(n) {
  // The brick keeps the address of the parameter; a second parameter of the same name would
  // replace the first in its map.
  brick->register_parameter(name, this);
}

mdbrick_abstract_parameter::mdbrick_abstract_parameter(const std::string &n, const mesh_fem &mf,
                                                       mdbrick_abstract_common_base *b, size_type sz)
    : brick(b), pmf(&mf), name(n) {
  brick->register_parameter(name, this);
  brick->add_dependency(mf);
  reshape(sz);
}

// reshape(2, 3) gives the sizes (2, 3) and an fsize of 6; reshape() gives no sizes and an fsize of
// 1, a scalar. The value held is not resized here. Sizes are stored on 16 bits, so each must stay
// below 65536.
void mdbrick_abstract_parameter::reshape(size_type n, size_type m, size_type p, size_type q) {
  fsizes_.clear();
  for (size_type s : {n, m, p, q}) {
    if (s == 0) break;
    fsizes_.push_back(std::uint16_t(s));
  }
}

const mesh_fem &mdbrick_abstract_parameter::get_mesh_fem() const {
  LAVO_ASSERT_THROW(pmf, "no mesh fem assigned to the parameter " << name);
  return *pmf;
}

size_type mdbrick_abstract_parameter::fsize() const {
  size_type s = 1;
  for (std::uint16_t f : fsizes_) s *= f;
  return s;
}

std::string mdbrick_abstract_parameter::sizes_text() const {
  std::stringstream s;
  s << "(";
  for (size_type k = 0; k < fsizes_.size(); ++k) s << (k ? ", " : "") << fsizes_[k];
  s << ")";
  return s.str();
}

// Spaces are compared by address. The same space returns early, so setting new values on it does
// not force a recount of the chain.
void mdbrick_abstract_parameter::change_mf(const mesh_fem &mf) {
  if (&mf == pmf) return;
  brick->add_dependency(mf);
  pmf = &mf;
  state = MODIFIED;
  brick->change_context();
}

// Passes a value of the right size, and extends or cuts a constant one whose space changed its dof
// count. With fsize 2 and a space going from 3 to 5 dofs, 6 numbers become 10. A full field is
// refused in that case, as nothing tells the values at the new dofs.
template <typename VEC> void mdbrick_parameter<VEC>::check() const {
  const mesh_fem &mf = get_mesh_fem();
  const size_type fs = fsize(), n = mf.nb_dof();
  LAVO_ASSERT_THROW(initialized, "Parameter " << name << " is not initialized");
  if (value.size() == size_type(fs * n)) return;
  if (!isconstant || value.empty())
    LAVO_THROW_ERROR("invalid dimension for brick parameter '" << name << "', expected an array of size "
                                                                << fs * n << "=" << fs << "x" << n
                                                                << ", got an array of size " << value.size());
  realloc();
  LAVO_ASSERT_THROW(n > 0, "sub vector too large");
  // Starts at 1 because realloc kept the numbers of dof 0, which serve as the pattern for the
  // others.
  for (size_type d = 1; d < n; ++d)
    for (size_type k = 0; k < fs; ++k) value[d * fs + k] = value[k];
}

template <typename VEC> void mdbrick_parameter<VEC>::realloc() const {
  value.resize(size_type(fsize() * get_mesh_fem().nb_dof()), value_type(0));
}

template <typename VEC> void mdbrick_parameter<VEC>::set(const mesh_fem &mf, const VEC &v) {
  const size_type fs = fsize(), n = mf.nb_dof();
  // The size is checked before anything changes, so a refused value leaves the parameter,
  // its space and the brick's counts as they were.
  if (v.size() != size_type(fs * n) && v.size() != fs)
    LAVO_THROW_ERROR("inconsistent param value for '" << name << "', expected a " << sizes_text() << "x" << n
                                                      << " field, got a vector with " << v.size() << " elements");
  // Must precede realloc, which takes the dof count from the parameter's current space.
  change_mf(mf);
  realloc();
  if (v.size() == size_type(fs * n)) {
    value = v;
    isconstant = false;
  } else {
    // With fsize 2, 3 dofs and v = (1, 2), the value becomes (1, 2, 1, 2, 1, 2).
    for (size_type d = 0; d < n; ++d)
      for (size_type k = 0; k < fs; ++k) value[d * fs + k] = v[k];
    isconstant = true;
  }
  initialized = true;
  state = MODIFIED;
}

// Builds one dof's matrix and lets set repeat it. Without sizes it is the single number x; for
// sizes (2, 2) it is (x, 0, 0, x). A shape with one size, such as (3), is refused.
template <typename VEC> void mdbrick_parameter<VEC>::set_diagonal(value_type x) {
  size_type a = 1;
  if (!fsizes_.empty()) {
    LAVO_ASSERT_THROW(fsizes_.size() == 2 && fsizes_[0] == fsizes_[1],
                      "wrong field dimension for set_diagonal for param '" << name << "'");
    a = fsizes_[0];
  }
  VEC v(size_type(a * a), value_type(0));
  for (size_type i = 0; i < a; ++i) v[i * a + i] = x;
  set(get_mesh_fem(), v);
}

// Fills every component, off-diagonal ones included: a (2, 2) field gets (x, x, x, x) at each dof,
// where set_diagonal gives (x, 0, 0, x).
template <typename VEC> void mdbrick_parameter<VEC>::set_constant(const mesh_fem &mf, value_type x) {
  isconstant = true;
  change_mf(mf);
  realloc();
  std::fill(value.begin(), value.end(), x);
  state = MODIFIED;
  initialized = true;
}

// The member templates are defined in this source file, so another value type needs its own
// instantiation here.
template class mdbrick_parameter<std::vector<double>>;
template class mdbrick_parameter<std::vector<std::complex<double>>>;

} // namespace velmor
