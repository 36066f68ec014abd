// The combinatorial skeleton of a mesh: for every convex its structure and point
// numbers, for every point the convexes that use it. No coordinates.
//
// Convex numbers are stable: removal leaves a hole that the next addition fills.
// Neighbour and identity searches walk the convex list of one point only.
#ifndef BGEOT_MESH_STRUCTURE_H
#define BGEOT_MESH_STRUCTURE_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "geometry/bgeot_convex_structure.h"
#include "core/dal_basic.h"
#include "core/dal_bit_vector.h"
#include "core/dal_handle_table.h"
#include "core/dal_tree_sorted.h"

namespace bgeot {

typedef std::vector<size_type> ind_cv_ct;
typedef std::vector<size_type> ind_pt_ct;

/// A read-only run of indices held by a mesh structure (the points of a convex, the
/// convexes of a point). It stays valid until that list itself changes or the structure
/// is cleared or destroyed; adding other convexes leaves it alone.
class index_view {
public:
  typedef size_type value_type;
  typedef const size_type *const_iterator;
  typedef const size_type *iterator;

  index_view() = default;
  index_view(const size_type *b, size_type n) : b_(b), n_(n) {}
  /// A view of v's numbers, valid while v is unchanged.
  index_view(const std::vector<size_type> &v) : b_(v.data()), n_(size_type(v.size())) {}
  const size_type *begin() const { return b_; }
  const size_type *end() const { return b_ + n_; }
  const size_type *data() const { return b_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  size_type operator[](std::size_t k) const { return b_[k]; }
  size_type front() const { return b_[0]; }
  size_type back() const { return b_[n_ - 1]; }
  /// A copy that owns its numbers.
  std::vector<size_type> to_vector() const { return std::vector<size_type>(begin(), end()); }

  friend bool operator==(const index_view &a, const index_view &b) {
    return a.n_ == b.n_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const index_view &a, const std::vector<size_type> &b) {
    return a.n_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const std::vector<size_type> &b, const index_view &a) { return a == b; }
  friend bool operator!=(const index_view &a, const index_view &b) { return !(a == b); }
  friend bool operator!=(const index_view &a, const std::vector<size_type> &b) { return !(a == b); }
  friend bool operator!=(const std::vector<size_type> &b, const index_view &a) { return !(a == b); }

private:
  const size_type *b_ = nullptr;
  size_type n_ = 0;
};

/// Runs of indices cut from a few large chunks that never move: no heap allocation per
/// list and a handful of frees at teardown. A run given back is kept for the next run of
/// its capacity class.
class index_pool {
public:
  index_pool() = default;
  index_pool(const index_pool &) = delete;
  index_pool &operator=(const index_pool &) = delete;
  index_pool(index_pool &&) = default;
  index_pool &operator=(index_pool &&) = default;

  /// A run of at least cap entries; cap is raised to the capacity actually given.
  size_type *take(size_type &cap);
  void give(size_type *p, size_type cap);
  void clear();
  /// Bytes held by the chunks.
  std::size_t memsize() const { return held_ * sizeof(size_type); }
  void swap(index_pool &o) noexcept;

private:
  std::vector<std::unique_ptr<size_type[]>> chunks_;
  std::vector<std::vector<size_type *>> free_; // by capacity class
  size_type *cur_ = nullptr;
  std::size_t left_ = 0, next_ = 64, held_ = 0;
};

/// One list of a mesh structure: where its run lies in the pool, its length and room.
struct index_run {
  size_type *p = nullptr;
  size_type n = 0, cap = 0;
  index_view view() const { return index_view(p, n); }
};

/// The points of one convex in a mesh structure: up to three numbers held in the record
/// itself, more in a run of the pool. A triangle's or a segment's record, the most common
/// ones, then takes no run: on large meshes fresh memory is what costs.
class convex_record {
public:
  static constexpr size_type inline_room = 3;
  bool is_inline() const { return (n_ & inline_bit) != 0; }
  size_type size() const { return n_ & ~inline_bit; }
  /// How many numbers fit without a new run.
  size_type room() const { return is_inline() ? inline_room : w_[2]; }
  const size_type *data() const { return is_inline() ? w_ : run(); }
  size_type *data() { return is_inline() ? w_ : run(); }
  index_view view() const { return index_view(data(), size()); }
  /// The pool's run held, or null (inline or none).
  size_type *run() const {
    if (is_inline()) return nullptr;
    size_type *p;
    std::memcpy(&p, w_, sizeof p);
    return p;
  }
  void set_inline() { n_ = inline_bit; }
  void set_run(size_type *p, size_type room) {
    std::memcpy(w_, &p, sizeof p);
    w_[2] = room;
    n_ = 0;
  }
  void set_size(size_type n) { n_ = (n_ & inline_bit) | n; }

private:
  static constexpr size_type inline_bit = size_type(1) << 31;
  // Inline: the numbers. Otherwise: the run's address in the first two, its room in the
  // third. All zero: no run, no number.
  size_type w_[3] = {0, 0, 0};
  size_type n_ = 0; // the count, and inline_bit
};

class mesh_structure {
public:
  static constexpr size_type none = size_type(-1);

  mesh_structure() = default;
  mesh_structure(const mesh_structure &o);
  mesh_structure &operator=(const mesh_structure &o);
  mesh_structure(mesh_structure &&o) noexcept;
  mesh_structure &operator=(mesh_structure &&o) noexcept;
  ~mesh_structure() = default;

  /// The valid convex numbers.
  const dal::bit_vector &convex_index() const { return convex_tab_.index(); }
  size_type nb_convex() const { return convex_tab_.card(); }
  bool is_convex_valid(size_type ic) const { return convex_tab_.index().is_in(ic); }
  /// Last valid convex number + 1, or 0.
  size_type convex_index_bound() const;
  /// One more than the largest point number addressed so far.
  size_type nb_max_points() const { return points_tab_.size(); }

  /// The structure of convex ic (null beyond the allocated slots).
  pconvex_structure structure_of_convex(size_type ic) const { return cstruct_[ic]; }
  /// The same without copying the handle: for loops over many convexes.
  const pconvex_structure &structure_ref_of_convex(size_type ic) const { return cstruct_[ic]; }
  /// The point numbers of ic, in the structure's local order.
  index_view ind_points_of_convex(size_type ic) const { return convex_tab_[ic].view(); }
  size_type nb_points_of_convex(size_type ic) const { return convex_tab_[ic].size(); }
  /// The convexes using point ip, in the order they were attached.
  index_view convex_to_point(size_type ip) const { return points_tab_[ip].view(); }
  /// The point numbers of face f of ic, in the face's order.
  ind_pt_ct ind_points_of_face_of_convex(size_type ic, short_type f) const;

  /// Stores a convex under slot `slot` (the first free slot when none), without looking
  /// for an identical one. pts holds at least cs->nb_points() numbers.
  template <class IT> size_type add_convex(const pconvex_structure &cs, IT pts, size_type slot = none) {
    point_buffer p(cs->nb_points(), pts);
    return add_convex_(cs, p.data(), p.size(), slot);
  }
  /// Adds count convexes of structure cs, convex c on the numbers pts[c n .. c n + n - 1]
  /// (n = cs->nb_points()), without looking for identical ones: the numbers, records and
  /// point lists are those count add_convex calls in that order would give, each list
  /// grown once to its final length rather than convex by convex. Returns the number of
  /// the first.
  size_type add_convexes(const pconvex_structure &cs, size_type count, const size_type *pts);
  /// An existing convex of the same structure object holding the same points (any
  /// order), or a new one. present tells which.
  template <class IT> size_type find_or_add_convex(const pconvex_structure &cs, IT pts, bool *present = nullptr) {
    point_buffer p(cs->nb_points(), pts);
    return find_or_add_convex_(cs, p.data(), p.size(), present);
  }
  /// Stores a convex under slot `slot` like add_convex but leaves the point lists alone:
  /// a run of such additions ends with relink_points. Built that way, each point's list
  /// is sized once instead of grown convex by convex.
  size_type add_convex_unlinked(const pconvex_structure &cs, const size_type *pts, size_type n, size_type slot);
  /// Stores count convexes of structure cs in slots first .. first + count - 1, none of
  /// them nor any slot past them in use, convex first + c on the numbers pts[c n .. c n +
  /// n - 1] (n = cs->nb_points()); like add_convex_unlinked, the point lists are left
  /// alone until relink_points. One pass over the records instead of one call per convex.
  void add_convexes_unlinked(const pconvex_structure &cs, size_type first, size_type count, const size_type *pts);
  /// Takes room for n points of the free slot `slot` now, for a convex added there later:
  /// a table filled in another order than its readers' (a dof numbering) keeps its lists
  /// laid out in the order of these calls.
  void reserve_points(size_type slot, size_type n);
  /// Room for the records of points 0 .. points - 1 and convex slots 0 .. convexes - 1,
  /// taken at once when the structure holds none yet (otherwise nothing happens): a
  /// builder that knows its final counts saves the growth block by block.
  void reserve(size_type points, size_type convexes) {
    points_tab_.reserve(points);
    convex_tab_.reserve(convexes);
  }
  /// Room for n convexes in the list of point ip, taken now when that list has none yet
  /// (otherwise nothing happens): a builder that knows how many convexes will use a new
  /// point sizes its list once, to that count rather than to a guess.
  void reserve_convexes_of_point(size_type ip, size_type n);
  /// Rebuilds the convex list of every point from the convexes' own records, attaching
  /// the valid convexes in the order given (each valid convex listed once; others skipped).
  void relink_points(const std::vector<size_type> &order);
  size_type add_segment_between(size_type a, size_type b);
  /// Removes ic (nothing when it is not valid); its record stays in the slot.
  void sup_convex(size_type ic);
  /// Exchanges two point numbers everywhere.
  void swap_points(size_type i, size_type j);
  /// Exchanges two convex numbers everywhere.
  void swap_convex_indices(size_type i, size_type j);
  /// Adds every face of ic as a convex of its own (once).
  void insert_faces_of_convex(size_type ic);
  /// Replaces every convex of dimension n by its faces.
  void split_into_faces(dim_type n);
  /// Splits down to convexes of dimensions 0 and 1.
  void split_down_to_edges();

  /// The other points of the convexes using ip, each once, in order of first meeting.
  void points_around_point(size_type ip, ind_pt_ct &out) const;
  /// Local position of ip in ic; "This point does not exist on this convex." otherwise.
  short_type ind_in_convex_of_point(size_type ic, size_type ip) const;
  /// True when each of the n points is one of ic's points.
  template <class IT> bool convex_contains_points(size_type ic, short_type n, IT pts) const {
    const index_view cp = ind_points_of_convex(ic);
    for (short_type k = 0; k < n; ++k, ++pts) {
      size_type p = size_type(*pts);
      bool found = false;
      for (size_type q : cp)
        if (q == p) {
          found = true;
          break;
        }
      if (!found) return false;
    }
    return true;
  }
  /// The convexes of ic's dimension sharing face f with ic.
  void convexes_across_face(size_type ic, short_type f, ind_cv_ct &out) const;
  void neighbours_of_convex(size_type ic, short_type f, ind_cv_ct &out) const {
    convexes_across_face(ic, f, out);
  }
  /// The first of them, or none.
  size_type neighbour_of_convex(size_type ic, short_type f) const;

  /// Approximate size in bytes.
  std::size_t memsize() const;
  void clear();

private:
  // The numbers given to add a convex, copied first: they may come from this structure's
  // own lists. Held on the stack up to the size of the usual convexes.
  class point_buffer {
  public:
    template <class IT> point_buffer(size_type n, IT pts) : n_(n) {
      size_type *d = n <= 32 ? local_ : (heap_.resize(n), heap_.data());
      for (size_type k = 0; k < n; ++k, ++pts) d[k] = size_type(*pts);
    }
    const size_type *data() const { return n_ <= 32 ? local_ : heap_.data(); }
    size_type size() const { return n_; }

  private:
    size_type n_, local_[32];
    std::vector<size_type> heap_;
  };

  // Per slot, the convex's point numbers; its structure apart, one small code per slot,
  // since nearly every convex of a mesh shares one or two structures. A freed slot keeps
  // both until it is filled again.
  dal::dynamic_slot_array<convex_record, 8> convex_tab_;
  dal::handle_table<pconvex_structure> cstruct_;
  dal::dynamic_array<index_run, 8> points_tab_;
  index_pool pool_;

  size_type add_convex_(const pconvex_structure &cs, const size_type *pts, size_type n, size_type slot);
  size_type find_or_add_convex_(const pconvex_structure &cs, const size_type *pts, size_type n, bool *present);
  void append_(index_run &r, size_type v, size_type room);
  // Room for n numbers in r, inline when they fit; the count is left to the caller.
  void make_room_(convex_record &r, size_type n);
  // The record of a new convex in slot: its structure and a copy of its points.
  void store_record_(const pconvex_structure &cs, const size_type *pts, size_type n, size_type slot);
  // The records of count convexes of structure cs in the free slots from first on, with
  // the numbers of pts (count times cs->nb_points() of them).
  void store_records_(const pconvex_structure &cs, size_type first, size_type count, const size_type *pts);
  void copy_from_(const mesh_structure &o);
  bool face_of_convex_in(size_type q, size_type ic, short_type f) const;
};

/// One edge: the smaller and larger point numbers and the convex (0 when merged).
struct edge_record {
  size_type i, j, cv;
  edge_record(size_type a = size_type(-1), size_type b = size_type(-1), size_type c = size_type(-1))
      : i(a), j(b), cv(c) {}
  bool operator<(const edge_record &o) const {
    if (i != o.i) return i < o.i;
    if (j != o.j) return j < o.j;
    return cv < o.cv;
  }
};
/// Edges in insertion slots, with a sorted index; equal records are stored again.
typedef dal::dynamic_tree_sorted<edge_record> sorted_edge_list;

/// Appends the edges of one convex (cv is stored unless merge, then 0).
void mesh_edge_list_convex(const pconvex_structure &cs, index_view pts, size_type cv, sorted_edge_list &el,
                           bool merge = false);
/// The edges of every valid convex, in increasing convex number.
void mesh_edge_list(const mesh_structure &ms, sorted_edge_list &el, bool merge = true);
/// Cuthill-McKee ordering of the convexes (not reversed).
void cuthill_mckee_on_convexes(const mesh_structure &ms, std::vector<size_type> &order);

} // namespace bgeot

#endif
