// A space enriched along level sets: a scalar base space on a cut mesh whose dofs are
// repeated once per zone where the level sets split their support, so that its fields
// may jump across the level sets. Convexes holding an enriched dof get level-set
// elements; the others keep the base space's elements. Nothing follows the cut by
// itself: adapt again after the level sets, the cut or the base space changed.
#ifndef VELMOR_MESH_FEM_LEVEL_SET_H
#define VELMOR_MESH_FEM_LEVEL_SET_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "level_set/velmor_fem_level_set.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

class mesh_level_set;

class mesh_fem_level_set : public mesh_fem {
public:
  /// On mf's mesh; takes the next enrichment index (1100, 2100, ...). "base mesh_fem for
  /// mesh_fem_level_set has to be of qdim one for the moment ..." when mf's Qdim is not 1.
  /// "The meshes of the mesh_fem and the mesh_levelset are not the same!" when mf is on
  /// another mesh than the cut mesh. mls and mf must outlive the space.
  mesh_fem_level_set(const mesh_level_set &mls, const mesh_fem &mf);
  ~mesh_fem_level_set() override;

  /// Enriches the dofs whose support the cut splits into several zones and sets the
  /// elements of every convex. "Mesh fem level set not defined for reduced mesh fems
  /// (difficult or impossible to define it in the general case)"; an uncut convex
  /// without a signature (a cut never computed) is refused.
  void adapt();
  /// Does nothing: the space changes only through adapt.
  void update_from_context() const override {}
  void clear() override;

  const mesh_level_set &linked_mesh_level_set() const { return mls_; }
  const mesh_fem &base_mesh_fem() const { return mf_; }
  std::uint32_t enrichment_index() const { return xfem_index_; }
  const dal::bit_vector &enriched_dofs() const { return enriched_dofs_; }
  const dal::bit_vector &enriched_elements() const { return enriched_elements_; }
  /// The elements built by the last adapt.
  size_type nb_built_elements() const { return size_type(build_methods_.size()); }

private:
  const mesh_level_set &mls_;
  const mesh_fem &mf_;
  std::vector<pfem> build_methods_;
  dal::bit_vector enriched_dofs_, enriched_elements_;
  // The zones met so far, owned here so that elements never see a cut that moved on;
  // they only grow, so pointers into them stay valid.
  std::set<std::string> signs_;
  std::set<level_set_zone> zones_;
  std::set<dof_zone_set> dof_enrichments_;
  std::vector<const dof_zone_set *> func_matrix_;
  std::uint32_t xfem_index_;

  void release_elements();
  const dof_zone_set *intern(const dof_zone_set &zs);
};

} // namespace velmor

#endif
