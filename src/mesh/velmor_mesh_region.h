// Mesh regions: sets of whole convexes and convex faces of one mesh. A region is a light
// handle on shared data: copies share it, and a change made through one handle is seen
// through all. A region that belongs to a mesh tells the mesh when it changes.
#ifndef VELMOR_MESH_REGION_H
#define VELMOR_MESH_REGION_H

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>

#include "core/dal_bit_vector.h"

namespace velmor {

typedef dal::size_type size_type;
class mesh;

/// Bit 0: the whole convex; bit f + 1: face f (faces 0 to 30).
typedef std::uint32_t convex_face_mask;

class mesh_region {
public:
  /// Id of the region of every convex of the mesh it gets bound to.
  static constexpr size_type all_convexes_id = size_type(-1);
  /// Id of a region of its own, attached to no mesh.
  static constexpr size_type standalone_region_id = size_type(-3);
  typedef std::map<size_type, convex_face_mask> map_type;

  /// An empty standalone region.
  mesh_region();
  /// An empty region numbered id of mesh m (made by the mesh).
  mesh_region(mesh &m, size_type id);
  /// A standalone region holding each listed convex whole.
  explicit mesh_region(const dal::bit_vector &convexes);
  /// Every convex of the mesh it is bound to (from_mesh); no data until then.
  static mesh_region all_convexes();

  size_type id() const { return id_; }
  bool is_all_convexes() const { return id_ == all_convexes_id; }
  bool has_data() const { return data_ != nullptr; }
  /// Binds the region: an all_convexes region takes the convexes of m at this moment; a
  /// numbered region without data shares m's region of its number.
  const mesh_region &from_mesh(const mesh &m) const;

  /// The convexes holding at least one item.
  dal::bit_vector index() const;
  /// Number of items (whole convexes and faces).
  size_type item_count() const;
  /// AND of the non-empty masks, 0 for an empty region.
  convex_face_mask common_face_mask() const;
  bool is_empty() const;
  /// The mask of cv (0 when absent).
  convex_face_mask mask_of(size_type cv) const;
  bool is_in(size_type cv, size_type f = size_type(-1)) const;
  /// The entries; "Attemps to use an invalid mesh_region (need to call 'from_mesh')"
  /// without data.
  const map_type &items() const;

  /// Shape tests of the common mask: "Expecting a set of faces, not convexes",
  /// "Expecting a set of convexes, not faces", "Expecting a set of convexes or a set of
  /// faces, but not a mixed set".
  void error_if_not_faces() const;
  void error_if_not_convexes() const;
  void error_if_not_homogeneous() const;

  /// Adds every listed convex whole.
  void add(const dal::bit_vector &convexes);
  /// Adds face f of cv (f = size_type(-1): the whole convex). A face above 30 throws
  /// std::out_of_range "invalid bitset<N> position".
  void add(size_type cv, size_type f = size_type(-1));
  /// Exchanges the entries of a and b.
  void swap_convex(size_type a, size_type b);
  /// Removes cv's entry.
  void sup_convex(size_type cv);
  void clear();

  /// New standalone regions; "the 'all_convexes' regions are not supported for set
  /// operations" for an all_convexes operand.
  static mesh_region merge(const mesh_region &r1, const mesh_region &r2);
  static mesh_region intersection(const mesh_region &r1, const mesh_region &r2);
  static mesh_region subtract(const mesh_region &r1, const mesh_region &r2);

  /// " ALL_CONVEXES" for an all_convexes region, else each item as "cv" or "cv/f"
  /// followed by a blank.
  void print(std::ostream &o) const;

private:
  struct region_data {
    map_type items;
  };
  mutable std::shared_ptr<region_data> data_;
  size_type id_;
  mesh *parent_ = nullptr;

  region_data &writable();
  void notify_parent();
  static void check_set_operands(const mesh_region &r1, const mesh_region &r2);
  friend class mesh_region_visitor;
};

std::ostream &operator<<(std::ostream &o, const mesh_region &r);

/// Walks the items of a region: convexes in increasing number, within one the whole
/// convex first, then its faces in increasing number.
class mesh_region_visitor {
public:
  /// "Attemps to use an invalid mesh_region (need to call 'from_mesh')" without data.
  explicit mesh_region_visitor(const mesh_region &r);
  /// Binds r to m first.
  mesh_region_visitor(const mesh_region &r, const mesh &m);

  bool finished() const { return finished_; }
  size_type cv() const { return cv_; }
  /// The face, size_type(-1) for the whole convex.
  size_type f() const { return size_type(short(bit_) - 1); }
  bool is_face() const { return bit_ > 0; }
  mesh_region_visitor &operator++() {
    next();
    return *this;
  }

private:
  std::shared_ptr<const mesh_region::map_type> keep_;
  mesh_region::map_type::const_iterator it_, end_;
  convex_face_mask mask_ = 0;
  size_type cv_ = size_type(-1);
  short bit_ = -1;
  bool finished_ = false;
  void init(const mesh_region &r);
  void next();
};

} // namespace velmor

#endif
