/*
 * Keeps the points, convexes, regions, version stamps and refinement record of a mesh in step when
 * something is added, removed or renumbered. Points and convexes live in the base class; regions,
 * versions and the refinement record sit beside it and are keyed by convex number, so deletions
 * and swaps visit each of them in turn. Changes to convexes or regions end in touch_mesh, which
 * drops the cached ordering and marks dependents.
 */
#include "mesh/velmor_mesh.h"

#include <algorithm>
#include <ios>

#include "core/core_error.h"
#include "mesh/velmor_mesh_bank_info.h"

namespace velmor {

namespace {
// Starts at 1 and only grows, so 0 stays free for convexes never stamped.
std::uint64_t version_counter = 1;
}

std::uint64_t next_version_number() { return ++version_counter; }
std::uint64_t current_version_number() { return version_counter; }

// imbue returns the locale it replaces, so one call both installs the classic one and saves the
// old.
standard_locale::standard_locale(std::ios_base &s) : s_(s), saved_(s.imbue(std::locale::classic())) {}
standard_locale::~standard_locale() { s_.imbue(saved_); }

mesh::mesh() {}

mesh::mesh(const mesh &m)
    : dal::static_stored_object(), bgeot::basic_mesh(m), context_dependencies() {}

mesh::~mesh() {}

void mesh::touch_mesh() {
  convex_ordering_valid_ = false;
  touch();
}

// Puts the number in use: a region that region() merely handed out is not listed until this runs.
void mesh::region_changed(size_type id) {
  valid_region_ids_.add(id);
  touch_mesh();
}

// A reused number gets a fresh stamp, so it cannot be mistaken for the convex that held it before.
void mesh::new_convex_added(size_type ic) {
  convex_versions_[ic] = next_version_number();
  touch_mesh();
}

void mesh::clear() {
  bgeot::basic_mesh::clear();
  region_table_.clear();
  valid_region_ids_.clear();
  convex_versions_.clear();
  bank_.reset();
  touch_mesh();
}

void mesh::copy_from(const mesh &m) {
  // Without this test, clear would empty the source itself.
  if (&m == this) return;
  clear();
  static_cast<bgeot::basic_mesh &>(*this) = m;
  const std::uint64_t v = next_version_number();
  for (size_type ic : convex_index()) convex_versions_[ic] = v;
  // Regions are copied too: a copy that dropped them would lose the user's data.
  for (size_type r : m.valid_region_ids_) {
    mesh_region dst = region(r);
    // Each entry's second part is a bit mask: bit f + 1 stands for face f, while bit 0 wraps to -1
    // and names no face. A mask of 5 (bits 0 and 2) thus gives two calls, with -1 and with face 1.
    for (const auto &e : m.region(r).items())
      for (size_type bit = 0; bit < 32; ++bit)
        if ((e.second >> bit) & 1u) dst.add(e.first, bit - 1);
  }
  if (m.bank_) bank_.reset(new Bank_info(*m.bank_));
  touch_mesh();
}

void mesh::bounding_box(base_node &pmin, base_node &pmax) const {
  pmin = base_node();
  pmax = base_node();
  bool first = true;
  for (size_type i : points_index()) {
    const base_node &x = points()[i];
    // The first point sets both the dimension and the starting extremes.
    if (first) {
      pmin = base_node(x.size());
      pmax = base_node(x.size());
      for (size_type k = 0; k < x.size(); ++k) pmin[k] = pmax[k] = x[k];
      first = false;
      continue;
    }
    for (size_type k = 0; k < x.size(); ++k) {
      pmin[k] = std::min(pmin[k], x[k]);
      pmax[k] = std::max(pmax[k], x[k]);
    }
  }
}

std::size_t mesh::memsize() const {
  std::size_t s = sizeof(mesh) + mesh_structure::memsize();
  // Counts slots up to the highest number in use, holes included.
  const size_type lp = points_index().card() ? points_index().last_true() + 1 : 0;
  s += std::size_t(lp) * dim() * sizeof(double);
  s += std::size_t(valid_region_ids_.card()) * 16;
  s += valid_region_ids_.memsize() + points_index().memsize() + convex_index().memsize();
  s += std::size_t(convex_versions_.size()) * sizeof(std::uint64_t);
  return s;
}

void mesh::sup_point(size_type i) {
  if (!points_index().is_in(i)) return;
  if (!convex_to_point(i).empty()) return;
  points().sup_node(i);
}

size_type mesh::add_segment(size_type a, size_type b) {
  size_type p[2] = {a, b};
  return add_simplex(1, p);
}

size_type mesh::add_triangle(size_type a, size_type b, size_type c) {
  size_type p[3] = {a, b, c};
  return add_simplex(2, p);
}

size_type mesh::add_tetrahedron(size_type a, size_type b, size_type c, size_type d) {
  size_type p[4] = {a, b, c, d};
  return add_simplex(3, p);
}

pgeometric_trans mesh::trans_of_convex(size_type ic) const {
  pgeometric_trans pgt = bgeot::basic_mesh::trans_of_convex(ic);
  if (!pgt) LAVO_THROW_ERROR("No geometric transformation or nonexisting element");
  return pgt;
}

std::uint64_t mesh::version_of_convex(size_type ic) const {
  return ic < convex_versions_.size() ? convex_versions_[ic] : 0;
}

void mesh::points_of_convex_matrix(size_type ic, base_matrix &G) const {
  const bgeot::index_view ip = ind_points_of_convex(ic);
  const size_type N = dim(), n = size_type(ip.size());
  // Storage is kept when the shape already fits, so one matrix can serve many convexes. It is then
  // filled column by column: for a triangle in the plane, point 1 lands in entries 2 and 3.
  if (G.nrows() != N || G.ncols() != n) G.resize(N, n);
  double *g = G.data();
  for (size_type j = 0; j < n; ++j) {
    const double *x = points()[ip[j]].base();
    for (size_type k = 0; k < N; ++k) *g++ = x[k];
  }
}

void mesh::sup_convex(size_type ic, bool sup_points) {
  std::vector<size_type> pts;
  // The point list must be taken before the convex goes; afterwards only points left without a
  // convex are removed.
  if (sup_points && is_convex_valid(ic)) pts = ind_points_of_convex(ic).to_vector();
  bgeot::basic_mesh::sup_convex(ic);
  for (size_type p : pts)
    if (convex_to_point(p).empty()) points().sup_node(p);
  sup_convex_from_regions(ic);
  if (bank_) Bank_drop_green_record(ic);
  touch_mesh();
}

void mesh::swap_convex(size_type i, size_type j) {
  if (i == j) return;
  swap_convex_indices(i, j);
  swap_convex_in_regions(i, j);
  if (bank_) Bank_swap_convex_numbers(i, j);
  const std::uint64_t v = next_version_number();
  convex_versions_[i] = v;
  convex_versions_[j] = v;
  touch_mesh();
}

void mesh::optimize_structure() {
  const size_type n = nb_convex();
  // With n convexes in use, a hole below n means some number at or above n is taken, so the last
  // one always moves down. Numbers {0, 2, 5} give n = 3; hole 1 swaps with 5, leaving {0, 1, 2}.
  for (size_type i = 0; i < n; ++i)
    if (!convex_index().is_in(i)) swap_convex(convex_index().last_true(), i);
  if (points_index().card() == 0) return;
  size_type j = 0, k = points_index().last_true();
  // j climbs to a hole while k descends to a used point, and the two are exchanged. Points {0, 3,
  // 4} become {0, 1, 3}, then {0, 1, 2}.
  while (j < k) {
    while (j < k && points_index().is_in(j)) ++j;
    while (j < k && !points_index().is_in(k)) --k;
    if (j < k) {
      // The coordinates and the convexes' references to them are swapped separately; doing only
      // one would change the shape of convexes.
      points().swap_points(j, k);
      swap_points(j, k);
    }
    ++j;
    if (k) --k;
  }
}

mesh_region mesh::region(size_type id) const {
  // The set of numbers in use decides, not the table: an entry left behind by sup_region is
  // replaced here.
  if (!valid_region_ids_.is_in(id)) region_table_[id] = mesh_region(const_cast<mesh &>(*this), id);
  return region_table_[id];
}

void mesh::sup_region(size_type id) {
  if (!valid_region_ids_.is_in(id)) return;
  // Emptying comes first, because a change reported through region_changed would put the number
  // back in use.
  region_table_[id].clear();
  valid_region_ids_.sup(id);
  touch_mesh();
}

void mesh::sup_convex_from_regions(size_type ic) {
  // Loops over a copy of the set, since region changes can write to valid_region_ids_ through
  // region_changed.
  for (size_type r : dal::bit_vector(valid_region_ids_)) region_table_[r].sup_convex(ic);
  touch_mesh();
}

void mesh::swap_convex_in_regions(size_type i, size_type j) {
  for (size_type r : dal::bit_vector(valid_region_ids_)) region_table_[r].swap_convex(i, j);
  touch_mesh();
}

// The reference is to the cache itself, whose content is rewritten by the first call after a
// change.
const std::vector<size_type> &mesh::convex_ordering() const {
  if (!convex_ordering_valid_) {
    bgeot::cuthill_mckee_on_convexes(*this, convex_ordering_);
    convex_ordering_valid_ = true;
  }
  return convex_ordering_;
}

} // namespace velmor
