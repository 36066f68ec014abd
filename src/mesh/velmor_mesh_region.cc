/*
 * Keeps a sorted map from convex number to a bit mask of its items, and gives the queries, edits,
 * set operations and ordered walk over that map. Readers reach the map through items() and
 * mutators through writable(), and both throw while a handle has no data, so an all_convexes
 * region has to pass through from_mesh first. A mutator then calls notify_parent, which reports
 * the region's number to the owning mesh, if there is one. Set operations build standalone results
 * and leave their operands unchanged.
 */
#include "mesh/velmor_mesh_region.h"

#include <ostream>
#include <stdexcept>

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "mesh/velmor_region_number.h"

namespace velmor {

// Throws on both paths. Any r that is not negative is reported as too large without a test, so
// call it only once the number is known to be out of range. The text of where is put directly
// before the message and must bring its own separator.
void region_number_error(long long r, const std::string &where) {
  if (r < 0) LAVO_THROW_ERROR(where << "region number " << r << " is negative");
  LAVO_THROW_ERROR(where << "region number " << r << " is above the largest, " << max_region_number);
}

mesh_region::mesh_region() : data_(std::make_shared<region_data>()), id_(standalone_region_id) {}

// The parent is held as a plain pointer, so the mesh must outlive this handle and the copies that
// inherit the pointer.
mesh_region::mesh_region(mesh &m, size_type id) : data_(std::make_shared<region_data>()), id_(id), parent_(&m) {}

mesh_region::mesh_region(const dal::bit_vector &convexes) : mesh_region() {
  for (size_type cv : convexes) data_->items[cv] |= 1u;
}

mesh_region mesh_region::all_convexes() {
  mesh_region r;
  // The delegated default constructor allocated an empty map; dropping it makes the handle count
  // as unbound, so that from_mesh fills it instead of returning early.
  r.data_.reset();
  r.id_ = all_convexes_id;
  return r;
}

// Const because only the mutable data_ changes. Once data is present the call does nothing, even
// for another mesh, and convexes added to the mesh later do not enter an all_convexes snapshot.
const mesh_region &mesh_region::from_mesh(const mesh &m) const {
  if (data_) return *this;
  if (id_ == all_convexes_id) {
    data_ = std::make_shared<region_data>();
    for (size_type cv : m.convex_index()) data_->items[cv] = 1u;
  } else {
    data_ = m.region(id_).data_;
  }
  return *this;
}

const mesh_region::map_type &mesh_region::items() const {
  if (!data_) LAVO_THROW_ERROR("Attemps to use an invalid mesh_region (need to call 'from_mesh')");
  return data_->items;
}

// Gives the shared map without copying it first, so an edit shows in every handle on the same
// data.
mesh_region::region_data &mesh_region::writable() {
  if (!data_) LAVO_THROW_ERROR("Attemps to use an invalid mesh_region (need to call 'from_mesh')");
  return *data_;
}

dal::bit_vector mesh_region::index() const {
  dal::bit_vector b;
  for (const auto &e : items())
    if (e.second) b.add(e.first);
  return b;
}

size_type mesh_region::item_count() const {
  size_type n = 0;
  for (const auto &e : items()) n += size_type(__builtin_popcount(e.second));
  return n;
}

convex_face_mask mesh_region::common_face_mask() const {
  convex_face_mask m = 0;
  bool first = true;
  for (const auto &e : items()) {
    if (!e.second) continue;
    // The first non-empty mask seeds the result, since an AND started from 0 would stay 0. Masks 6
    // and 2 give 2: face 0 is the one item common to both convexes.
    m = first ? e.second : (m & e.second);
    first = false;
  }
  return m;
}

bool mesh_region::is_empty() const {
  for (const auto &e : items())
    if (e.second) return false;
  return true;
}

convex_face_mask mesh_region::mask_of(size_type cv) const {
  auto it = items().find(cv);
  return it == items().end() ? 0 : it->second;
}

bool mesh_region::is_in(size_type cv, size_type f) const {
  // The default f, size_type(-1), wraps to bit 0, the whole convex. The test below keeps the shift
  // within the 32 bits of the mask.
  const size_type bit = f + 1;
  if (bit >= 32) return false;
  return (mask_of(cv) >> bit) & 1u;
}

void mesh_region::error_if_not_faces() const {
  if (!items().empty() && (common_face_mask() & 1u)) LAVO_THROW_ERROR("Expecting a set of faces, not convexes");
}

void mesh_region::error_if_not_convexes() const {
  if (!items().empty() && common_face_mask() != 1u) LAVO_THROW_ERROR("Expecting a set of convexes, not faces");
}

void mesh_region::error_if_not_homogeneous() const {
  const convex_face_mask m = common_face_mask();
  if (!items().empty() && (m & 1u) && (m & ~1u))
    LAVO_THROW_ERROR("Expecting a set of convexes or a set of faces, but not a mixed set");
}

void mesh_region::add(const dal::bit_vector &convexes) {
  region_data &d = writable();
  for (size_type cv : convexes) {
    d.items[cv] |= 1u;
    notify_parent();
  }
}

void mesh_region::add(size_type cv, size_type f) {
  region_data &d = writable();
  const size_type bit = f + 1;
  // Thrown here with the standard library's usual text, whatever the runtime's own wording.
  if (bit >= 32) throw std::out_of_range("invalid bitset<N> position");
  d.items[cv] |= (1u << bit);
  notify_parent();
}

void mesh_region::swap_convex(size_type a, size_type b) {
  region_data &d = writable();
  if (a == b) return;
  auto ia = d.items.find(a), ib = d.items.find(b);
  // Both masks are copied before either entry is erased, as erasing invalidates the iterators. A
  // missing or zero mask is not written back, so swapping with an absent convex simply renumbers
  // the entry.
  const convex_face_mask ma = ia == d.items.end() ? 0 : ia->second;
  const convex_face_mask mb = ib == d.items.end() ? 0 : ib->second;
  if (ia != d.items.end()) d.items.erase(ia);
  if (ib != d.items.end()) d.items.erase(ib);
  if (mb) d.items[a] = mb;
  if (ma) d.items[b] = ma;
  notify_parent();
}

void mesh_region::sup_convex(size_type cv) {
  region_data &d = writable();
  auto it = d.items.find(cv);
  // An absent convex leaves the region unchanged, so the parent is not notified.
  if (it == d.items.end()) return;
  d.items.erase(it);
  notify_parent();
}

void mesh_region::clear() {
  writable().items.clear();
  notify_parent();
}

void mesh_region::notify_parent() {
  if (parent_) parent_->region_changed(id_);
}

void mesh_region::check_set_operands(const mesh_region &r1, const mesh_region &r2) {
  if (r1.is_all_convexes() || r2.is_all_convexes())
    LAVO_THROW_ERROR("the 'all_convexes' regions are not supported for set operations");
  // Called only for the exception they throw when an operand has no data.
  r1.items();
  r2.items();
}

mesh_region mesh_region::merge(const mesh_region &r1, const mesh_region &r2) {
  check_set_operands(r1, r2);
  mesh_region r;
  r.data_->items = r1.items();
  // Masks are ORed, so a convex whole in one operand (1) and with face 0 in the other (2) ends
  // with mask 3, holding both items.
  for (const auto &e : r2.items()) r.data_->items[e.first] |= e.second;
  return r;
}

mesh_region mesh_region::intersection(const mesh_region &r1, const mesh_region &r2) {
  check_set_operands(r1, r2);
  mesh_region r;
  auto i1 = r1.items().begin(), e1 = r1.items().end();
  auto i2 = r2.items().begin(), e2 = r2.items().end();
  // Both maps are sorted by convex number, so one joint pass finds the common keys by advancing
  // whichever iterator is behind.
  while (i1 != e1 && i2 != e2) {
    if (i1->first < i2->first) {
      ++i1;
    } else if (i2->first < i1->first) {
      ++i2;
    } else {
      const convex_face_mask m1 = i1->second, m2 = i2->second;
      convex_face_mask m;
      // The faces of a convex lie in the whole convex.
      if ((m1 & 1u) && !(m2 & 1u))
        m = m2;
      else if ((m2 & 1u) && !(m1 & 1u))
        m = m1;
      else
        m = m1 & m2;
      if (m) r.data_->items[i1->first] = m;
      ++i1;
      ++i2;
    }
  }
  return r;
}

mesh_region mesh_region::subtract(const mesh_region &r1, const mesh_region &r2) {
  check_set_operands(r1, r2);
  mesh_region r;
  r.data_->items = r1.items();
  for (const auto &e : r2.items()) {
    auto it = r.data_->items.find(e.first);
    // Bits are removed one for one: taking face 0 (mask 2) from a whole convex (mask 1) leaves 1.
    // An entry that loses all its bits stays with mask 0, which index, is_empty and the visitor
    // skip.
    if (it != r.data_->items.end()) it->second &= ~e.second;
  }
  return r;
}

void mesh_region::print(std::ostream &o) const {
  if (is_all_convexes()) {
    o << " ALL_CONVEXES";
    return;
  }
  for (mesh_region_visitor v(*this); !v.finished(); ++v) {
    o << v.cv();
    if (v.is_face()) o << "/" << v.f();
    o << " ";
  }
}

std::ostream &operator<<(std::ostream &o, const mesh_region &r) {
  r.print(o);
  return o;
}

mesh_region_visitor::mesh_region_visitor(const mesh_region &r) { init(r); }

mesh_region_visitor::mesh_region_visitor(const mesh_region &r, const mesh &m) {
  r.from_mesh(m);
  init(r);
}

void mesh_region_visitor::init(const mesh_region &r) {
  const mesh_region::map_type &items = r.items();
  // Shares ownership of the whole region_data while pointing at its map, so the iterators stay
  // valid even if the region handle is destroyed during the walk.
  keep_ = std::shared_ptr<const mesh_region::map_type>(r.data_, &items);
  it_ = items.begin();
  end_ = items.end();
  next();
}

void mesh_region_visitor::next() {
  for (;;) {
    if (mask_) {
      // Terminates because mask_ is nonzero here and the bits already passed are cleared. Mask 10
      // stops at bits 1 and 3, that is faces 0 and 2.
      do ++bit_;
      while (!((mask_ >> bit_) & 1u));
      mask_ &= ~(1u << bit_);
      return;
    }
    if (it_ == end_) {
      finished_ = true;
      return;
    }
    mask_ = it_->second;
    cv_ = it_->first;
    bit_ = -1;
    // Advanced before the items of this convex are handed out from the copied mask, so erasing the
    // current convex's entry does not break the walk. An entry with mask 0 just goes round the
    // loop again.
    ++it_;
  }
}

} // namespace velmor
