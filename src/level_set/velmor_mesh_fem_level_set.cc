/*
 * Builds a space whose dofs are split where level sets cut their support. For each base dof, adapt
 * gathers the zones met over the convexes of its support and interns the sets with more than one;
 * it then gives a level-set element to every convex holding such a dof and the base element to the
 * others. Built elements are kept in the stored-object registry and in build_methods_, from which
 * clear, adapt and the destructor release them.
 */
#include "level_set/velmor_mesh_fem_level_set.h"

#include "core/core_error.h"
#include "core/dal_static_stored_objects.h"
#include "level_set/velmor_mesh_level_set.h"

namespace velmor {

namespace {

// Registry key of an element built for one convex: the element itself.
class special_mfls_key : public dal::simple_key<pfem> {
public:
  explicit special_mfls_key(const pfem &pf) : dal::simple_key<pfem>(pf) {}
};

// Keeps the enriched dofs of different spaces apart.
std::uint32_t next_enrichment_index() {
  static std::uint32_t counter = 100;
  counter += 1000;
  return counter;
}

} // namespace

mesh_fem_level_set::mesh_fem_level_set(const mesh_level_set &mls, const mesh_fem &mf)
    : mesh_fem(mf.linked_mesh()), mls_(mls), mf_(mf), xfem_index_(next_enrichment_index()) {
  if (&mf.linked_mesh() != &mls.linked_mesh())
    LAVO_THROW_ERROR("The meshes of the mesh_fem and the mesh_levelset are not the same!");
  if (mf.get_qdim() != 1)
    LAVO_THROW_ERROR("base mesh_fem for mesh_fem_level_set has to be of qdim one for the moment ...");
  add_dependency(mls);
}

mesh_fem_level_set::~mesh_fem_level_set() { release_elements(); }

void mesh_fem_level_set::release_elements() {
  for (const pfem &pf : build_methods_) dal::del_stored_object(pf, true);
  build_methods_.clear();
}

void mesh_fem_level_set::clear() {
  mesh_fem::clear();
  release_elements();
}

// Copies from the bottom up, strings first, then sets of pointers to the copies, so that equal
// contents end at equal addresses and repeated calls return the same pointer.
const dof_zone_set *mesh_fem_level_set::intern(const dof_zone_set &zs) {
  dof_zone_set own;
  for (const auto *z : zs) {
    level_set_zone zone;
    for (const std::string *s : *z) zone.insert(&*signs_.insert(*s).first);
    own.insert(&*zones_.insert(zone).first);
  }
  return &*dof_enrichments_.insert(own).first;
}

void mesh_fem_level_set::adapt() {
  context_check();
  // Runs before the reduced check, so a refusal leaves the space without its former elements.
  clear();
  if (mf_.is_reduced())
    LAVO_THROW_ERROR("Mesh fem level set not defined for reduced mesh fems (difficult or impossible to "
                     "define it in the general case)");
  enriched_dofs_.clear();
  enriched_elements_.clear();
  const size_type nd = mf_.nb_unreduced_dof();
  func_matrix_.assign(nd, nullptr);
  for (size_type i = 0; i < nd; ++i) {
    const bgeot::index_view K = mf_.convexes_of_dof(i);
    bool cut = false;
    for (size_type cv : K) cut = cut || mls_.convex_is_cut(cv);
    if (!cut) continue;
    mesh_level_set::sign_zone_set Z;
    for (size_type cv : K) {
      if (mls_.convex_is_cut(cv)) {
        mls_.merge_zone_sets(Z, mls_.zones_of_convex(cv));
      } else {
        const std::string &s = mls_.signature_of_convex(cv);
        if (s.empty()) LAVO_THROW_ERROR("convex " << cv << " has no zone in the cut: adapt the cut mesh first");
        mls_.merge_signature(s, Z);
      }
    }
    // A support lying in a single zone has nothing to split: the entry stays null and the dof
    // keeps its one function.
    if (Z.size() <= 1) continue;
    func_matrix_[i] = intern(Z);
    enriched_dofs_.add(i);
    // Uncut convexes of the support are included: they share the dof, so they need its split
    // version too.
    for (size_type cv : K) enriched_elements_.add(cv);
  }
  std::vector<const dof_zone_set *> zones;
  for (size_type cv : mf_.convex_index()) {
    const pfem base = mf_.element_of_convex(cv);
    if (!enriched_elements_.is_in(cv)) {
      set_element(cv, base);
      continue;
    }
    const dof_span dofs = mf_.dofs_of_convex(cv);
    zones.clear();
    // One entry per local dof, in the base element's order; null marks a dof that is not enriched.
    for (size_type d : dofs) zones.push_back(func_matrix_[d]);
    pfem pf(new fem_level_set(zones, base, mls_, xfem_index_));
    dal::add_stored_object(new special_mfls_key(pf), pf, pf->reference_convex(0), pf->node_point_table(0));
    build_methods_.push_back(pf);
    set_element(cv, pf);
  }
  touch();
}

} // namespace velmor
