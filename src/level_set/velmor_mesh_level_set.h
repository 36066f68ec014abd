// A mesh cut by level sets: for every convex a signature (its side of each level set),
// and for every convex some level set crosses a sub-mesh of its reference convex whose
// sub-convexes follow the level sets, the zones the level sets split it into, and the
// faces of the sub-mesh lying on a level set. Sub-meshes are in the reference coordinates
// of their convex.
//
// Signature characters: '+' / '-' the function keeps that sign on the convex, '*' the
// level set cuts it, '0' the primary function crosses but the secondary one is positive
// on the whole convex (no cut there). A zone is a set of signatures without '0' or '*'.
#ifndef VELMOR_MESH_LEVEL_SET_H
#define VELMOR_MESH_LEVEL_SET_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/dal_bit_vector.h"
#include "level_set/velmor_sign_zone.h"
#include "mesh/velmor_context.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

class mesh;
class level_set;
class mesher_level_set;

class mesh_level_set : public context_dependencies {
public:
  typedef sign_text_zone sign_zone;
  typedef sign_text_zone_set sign_zone_set;

  struct cut_convex_info {
    std::shared_ptr<mesh> sub_mesh;
    sign_zone_set zones;
    mesh_region ls_faces; // (sub-convex, face) pairs on a level set
    std::uint64_t version = 0; // the convex's version when it was cut
  };

  /// Linked to m (which must outlive the object), no level set, not adapted.
  explicit mesh_level_set(const mesh &m);
  ~mesh_level_set() override;
  mesh_level_set(const mesh_level_set &) = delete;
  mesh_level_set &operator=(const mesh_level_set &) = delete;

  /// "mesh_level_set already initialized" when a mesh is linked.
  void attach_mesh(const mesh &m);
  /// The linked mesh changed: not adapted any more (the previous cut stays readable).
  void update_from_context() const override { adapted_ = false; }

  /// Appends ls once (touching the dependents); ls must outlive its membership. "The
  /// meshes of the levelset and the mesh_levelset are not the same!" for a level set on
  /// another mesh.
  void insert_level_set(const level_set &ls);
  /// Removes ls when present (touching the dependents).
  void remove_level_set(const level_set &ls);
  size_type nb_level_sets() const { return size_type(level_sets_.size()); }
  const level_set *level_set_at(size_type i) const { return level_sets_.at(i); }

  const mesh &linked_mesh() const { return *mesh_; }
  bool is_adapted() const { return adapted_; }
  /// The convex at which the last adapt was refused, size_type(-1) when it was not.
  size_type refused_at() const { return refused_at_; }

  /// Recomputes signatures, sub-meshes, zones and crack tips from the current values.
  /// "Uninitialized mesh_level_set"; "An element is cut by more than 16 level_set,
  /// aborting"; the errors of the level sets and of the cut of one convex.
  void adapt();

  bool convex_is_cut(size_type cv) const { return cut_cv_.count(cv) != 0; }
  /// "This element is not cut !"; a convex renumbered or replaced since the last adapt
  /// is refused (call adapt again).
  const mesh &sub_mesh_of_convex(size_type cv) const;
  /// "You cannot call this function for uncut convexes"; the same version check.
  const sign_zone_set &zones_of_convex(size_type cv) const;
  /// The sub-mesh faces lying on a level set ("This element is not cut !").
  const mesh_region &level_set_faces_of_convex(size_type cv) const;
  /// The signature of cv after adapt ("" for a convex that has none).
  const std::string &signature_of_convex(size_type cv) const;
  const dal::bit_vector &crack_tip_convexes() const { return crack_tips_; }
  const std::map<size_type, cut_convex_info> &cut_convexes() const { return cut_cv_; }

  /// Adds to zones the zone of every expansion of s ('0' read as both '+' and '-'),
  /// merged with the zones sharing a signature.
  void merge_signature(const std::string &s, sign_zone_set &zones) const;
  /// Adds every zone of added to target, merging zones that share a signature.
  void merge_zone_sets(sign_zone_set &target, const sign_zone_set &added) const;

  /// out = the linked mesh with each cut convex replaced by its sub-convexes in real
  /// coordinates; region 0 of out holds the faces lying on level sets.
  void global_cut_mesh(mesh &out) const;

  /// Bytes used: the object, 4 per level set, and per cut convex 36 + the sub-mesh + for
  /// each zone (nb level sets + 32).
  std::size_t memsize() const;

  /// -1, 0 or +1: sign of function `which` of ls on convex cv (0 when it crosses).
  int level_set_sign_on_convex(size_type cv, const level_set &ls, unsigned which, double radius) const;
  /// -1, 0 or +1: sign of ls on sub-convex k of cv's sub-mesh.
  int sign_in_subconvex(size_type cv, const level_set &ls, size_type k, double radius) const;

private:
  const mesh *mesh_ = nullptr;
  mutable bool adapted_ = false;
  size_type refused_at_ = size_type(-1);
  std::vector<const level_set *> level_sets_;
  mutable std::set<std::string> signatures_;
  mutable std::set<sign_zone> zones_;
  std::vector<const std::string *> signature_of_cv_;
  std::map<size_type, cut_convex_info> cut_cv_;
  dal::bit_vector crack_tips_;

  void classify_convex(size_type cv, double radius, std::string &s, dal::bit_vector &P, dal::bit_vector &S) const;
  void cut_element(const dal::bit_vector &P, const dal::bit_vector &S, size_type cv, double radius);
  void find_zones_of_convex(size_type cv, const std::string &s, double radius);
  int sign_in_subconvex(const mesh &sub, bool secondary, const mesher_level_set &m0, const mesher_level_set &m1,
                        size_type k, double radius) const;
  void detect_crack_tips();
  const cut_convex_info &checked_info(size_type cv, const char *not_cut) const;
  void expand_signature(std::string &s, sign_zone &zone) const;
};

} // namespace velmor

#endif
