// The mesh: numbered points, numbered convexes each with a geometric transformation, and
// numbered regions of convexes and faces. Objects built on a mesh register as its
// dependents and are marked when its convexes or regions change; each convex carries a
// version number from the process-wide change counter.
//
// The operations are spread over several sources: velmor_mesh.cc (points, convexes,
// regions), velmor_mesh_file.cc (the text file), velmor_mesh_measures.cc (quality, area,
// radius, normals, outer faces, extrusion) and velmor_mesh_bank.cc (red-green refinement).
#ifndef VELMOR_MESH_H
#define VELMOR_MESH_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <iosfwd>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mesh/bgeot_mesh.h"
#include "mesh/velmor_context.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

using bgeot::base_matrix;
using bgeot::base_node;
using bgeot::base_small_vector;
using bgeot::dim_type;
using bgeot::pconvex_structure;
using bgeot::pgeometric_trans;
using bgeot::short_type;

/// The process-wide change counter: each call returns a new, larger value (the first is 2).
std::uint64_t next_version_number();
/// The last value handed out (1 before any).
std::uint64_t current_version_number();

/// Gives a stream the classic "C" locale for the life of the guard, then its own back.
class standard_locale {
public:
  explicit standard_locale(std::ios_base &s);
  ~standard_locale();
  standard_locale(const standard_locale &) = delete;
  standard_locale &operator=(const standard_locale &) = delete;

private:
  std::ios_base &s_;
  std::locale saved_;
};

struct Bank_info;

/// The points of one convex read in place from the mesh's point table, in the convex's
/// order: no coordinates are copied. Valid while the convex keeps its number and its
/// points stay in the table; coordinates changed in the table show through.
class convex_points_view {
public:
  typedef base_node value_type;

  /// Walks the point numbers of the convex; it reads the mesh, not the view, so it stays
  /// valid after the view object is gone.
  class const_iterator {
  public:
    typedef std::forward_iterator_tag iterator_category;
    typedef base_node value_type;
    typedef std::ptrdiff_t difference_type;
    typedef const base_node *pointer;
    typedef const base_node &reference;

    const_iterator() = default;
    const_iterator(const bgeot::node_tab *table, const size_type *index) : table_(table), index_(index) {}
    reference operator*() const { return (*table_)[*index_]; }
    pointer operator->() const { return &(*table_)[*index_]; }
    const_iterator &operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t(*this);
      ++index_;
      return t;
    }
    bool operator==(const const_iterator &o) const { return index_ == o.index_; }
    bool operator!=(const const_iterator &o) const { return index_ != o.index_; }

  private:
    const bgeot::node_tab *table_ = nullptr;
    const size_type *index_ = nullptr;
  };

  convex_points_view() = default;
  convex_points_view(const bgeot::node_tab &table, bgeot::index_view indices) : table_(&table), indices_(indices) {}
  size_type size() const { return size_type(indices_.size()); }
  /// The k-th point of the convex.
  const base_node &operator[](size_type k) const { return (*table_)[indices_[k]]; }
  const_iterator begin() const { return const_iterator(table_, indices_.begin()); }
  const_iterator end() const { return const_iterator(table_, indices_.end()); }

private:
  const bgeot::node_tab *table_ = nullptr;
  bgeot::index_view indices_;
};

/// A convex of a mesh: its structure and a view of its points.
typedef bgeot::convex<base_node, convex_points_view> mesh_convex_view;

class mesh : public bgeot::basic_mesh, public context_dependencies, virtual public dal::static_stored_object {
public:
  mesh();
  /// Copies points, convexes and transformations only: no region, no version number, no
  /// refinement record, no dependency.
  mesh(const mesh &m);
  mesh &operator=(const mesh &) = delete;
  ~mesh() override;

  /// A mesh depends on nothing.
  void update_from_context() const override {}

  /// Empties everything (points, convexes, regions, versions, refinement record) and
  /// touches the mesh.
  void clear();
  /// clear, then a copy of m's points, convexes, regions and refinement record; every
  /// convex gets one new version number.
  void copy_from(const mesh &m);
  /// Coordinate-wise extent of the points in use; empty vectors without points.
  void bounding_box(base_node &pmin, base_node &pmax) const;
  /// Rough size in bytes.
  std::size_t memsize() const;

  // Points: adding merges within the point table's tolerance; neither stamps nor touches.
  size_type add_point(const base_node &p) { return points().add_node(p); }
  /// Adds p under a new number without looking for an equal point: for builders whose
  /// points are distinct by construction.
  size_type add_distinct_point(const base_node &p) { return points().add_distinct_node(p); }
  /// add_distinct_point for a point written in place (bgeot::node_tab::add_distinct_node_in_place).
  template <class F> size_type add_distinct_point_in_place(size_type d, F fill) {
    return points().add_distinct_node_in_place(d, fill);
  }
  /// Room for the records of the given numbers of points and convexes, taken at once in
  /// an empty mesh (see bgeot::mesh_structure::reserve); nothing else changes.
  void reserve(size_type points, size_type convexes) {
    bgeot::basic_mesh::reserve(points, convexes);
    this->points().reserve(points);
    convex_versions_.reserve(convexes);
  }
  /// Removes point i unless a convex uses it.
  void sup_point(size_type i);
  const dal::bit_vector &points_index() const { return points().index(); }
  size_type nb_points() const { return points().card(); }

  /// Adds a convex of pgt on the given point numbers; an existing convex of the same
  /// structure on the same points is returned instead (its transformation replaced).
  /// Only a new convex is stamped and touches the mesh. present, when given, tells which.
  template <class IT> size_type add_convex(const pgeometric_trans &pgt, IT ipts, bool *present = nullptr) {
    const size_type before = nb_convex();
    size_type ic = bgeot::basic_mesh::add_convex(pgt, ipts);
    const bool pr = nb_convex() == before;
    if (!pr) new_convex_added(ic);
    if (present) *present = pr;
    return ic;
  }
  /// Adds a new convex without looking for an identical one: for builders whose convexes
  /// are distinct by construction. Stamped and touches the mesh like add_convex.
  template <class IT> size_type add_distinct_convex(const pgeometric_trans &pgt, IT ipts) {
    const size_type ic = bgeot::basic_mesh::add_distinct_convex(pgt, ipts);
    new_convex_added(ic);
    return ic;
  }
  /// count distinct convexes at once (see bgeot::basic_mesh::add_distinct_convexes), each
  /// stamped as add_distinct_convex stamps it. Returns the first number.
  size_type add_distinct_convexes(const pgeometric_trans &pgt, size_type count, const size_type *ipts) {
    const size_type first = convex_index().first_false(), n = pgt->nb_points();
    if (convex_index_bound() > first) { // holes to fill first: one by one
      for (size_type c = 0; c < count; ++c) add_distinct_convex(pgt, ipts + std::size_t(c) * n);
      return first;
    }
    bgeot::basic_mesh::add_distinct_convexes(pgt, count, ipts);
    for (size_type ic = first; ic < first + count; ++ic) convex_versions_[ic] = next_version_number();
    touch_mesh();
    return first;
  }
  /// Adds the points (merging), then the convex.
  template <class CONT> size_type add_convex_by_points(const pgeometric_trans &pgt, const CONT &pts) {
    std::vector<size_type> ind;
    ind.reserve(pts.size());
    for (const auto &p : pts) ind.push_back(add_point(base_node(p)));
    return add_convex(pgt, ind.begin());
  }
  /// A degree-1 simplex of dimension n.
  template <class IT> size_type add_simplex(dim_type n, IT ipts) {
    return add_convex(bgeot::simplex_geotrans(n, 1), ipts);
  }
  size_type add_segment(size_type a, size_type b);
  size_type add_triangle(size_type a, size_type b, size_type c);
  size_type add_tetrahedron(size_type a, size_type b, size_type c, size_type d);

  /// "No geometric transformation or nonexisting element" for a number without one.
  pgeometric_trans trans_of_convex(size_type ic) const;
  /// 0 for a number never stamped.
  std::uint64_t version_of_convex(size_type ic) const;
  /// The coordinates of ic's points, one column each.
  void points_of_convex_matrix(size_type ic, base_matrix &G) const;
  /// The structure of ic and its points seen in place (ic must be in use).
  mesh_convex_view convex_view(size_type ic) const {
    return mesh_convex_view(structure_of_convex(ic), convex_points_view(points(), ind_points_of_convex(ic)));
  }

  /// Deletes ic (from every region too); with sup_points its points no convex uses any
  /// more leave the table. Touches the mesh.
  void sup_convex(size_type ic, bool sup_points = false);
  /// Exchanges two convex numbers everywhere; both get one new version number.
  void swap_convex(size_type i, size_type j);
  /// Renumbers convexes, then points, so that their numbers have no holes.
  void optimize_structure();

  // Regions.
  /// The region numbered id, made empty (and bound to this mesh) when id is not in use.
  /// Asking does not put the number in use; the first change does.
  mesh_region region(size_type id) const;
  /// The region numbers in use.
  const dal::bit_vector &regions_index() const { return valid_region_ids_; }
  bool has_region(size_type id) const { return valid_region_ids_.is_in(id); }
  /// Empties region id and takes its number out of use (nothing when not in use).
  void sup_region(size_type id);
  void sup_convex_from_regions(size_type ic);
  void swap_convex_in_regions(size_type i, size_type j);
  /// Carries the memberships of ic to its children (refine) or back (not refine).
  void transfer_regions_on_refinement(size_type ic, const std::vector<size_type> &children, bool refine);

  /// Cuthill-McKee order of the convexes, cached until the next change.
  const std::vector<size_type> &convex_ordering() const;

  // The text file.
  /// "impossible to write to file '<name>'" when it cannot be written.
  void write_to_file(const std::string &name) const;
  /// The points, convexes and regions blocks, precision 16, classic locale.
  void write_body(std::ostream &o) const;
  /// "Mesh file '<name>' does not exist" when it cannot be opened.
  void read_from_file(const std::string &name);
  /// Replaces the content by the text read from where the stream stands; stops just
  /// after the last region block.
  void read_from_stream(std::istream &ist);

  // Measures.
  double convex_quality_estimate(size_type ic) const;
  double convex_area_estimate(size_type ic) const;
  double convex_radius_estimate(size_type ic) const;
  /// The outward normal (not unit) of face f of ic at the reference point pt.
  base_small_vector normal_of_face_at_point(size_type ic, short_type f, const base_node &pt) const;
  /// The same at the n-th point of the face.
  base_small_vector normal_of_face_of_convex(size_type ic, short_type f, size_type n = 0) const;
  /// Clears this mesh and fills it with `layers` layers of prisms over base.
  void extrude_prismatic(const mesh &base, size_type layers);

  // Red-green refinement.
  /// Refines the selected convexes red and closes the mesh green.
  void Bank_refine(dal::bit_vector b);
  /// Clears the mesh and fills it with the red refinement of the reference simplex of
  /// dimension n (1 to 6; "No refinement for  this element" otherwise).
  void fill_refined_reference_simplex(dim_type n);
  /// Forgets the refinement record (the points were mapped linearly).
  void drop_Bank_info();
  bool has_Bank_info() const { return bool(bank_); }
  /// Number of live green groups.
  size_type nb_green_groups() const;

private:
  mutable std::map<size_type, mesh_region> region_table_;
  dal::bit_vector valid_region_ids_;
  mutable bool convex_ordering_valid_ = false;
  dal::dynamic_array<std::uint64_t, 5> convex_versions_;
  mutable std::vector<size_type> convex_ordering_;
  std::unique_ptr<Bank_info> bank_;

  void new_convex_added(size_type ic);
  void touch_mesh();
  void region_changed(size_type id);
  friend class mesh_region;

  void Bank_red_refine_convex(size_type ic);
  void Bank_basic_refine_convex(size_type ic);
  size_type Bank_restore_or_refine_convex(size_type ic, dal::bit_vector &b, bool refine);
  bool Bank_convex_has_points(size_type ic, const std::vector<size_type> &pts) const;
  void Bank_build_green_simplexes(size_type ic, const std::vector<size_type> &pts);
  void Bank_drop_green_record(size_type ic);
  void Bank_swap_convex_numbers(size_type i, size_type j);
};

// Measures of one convex given its transformation and the coordinates of its points
// (one column per point). Quality lies in (0, 1], 1 for a perfectly shaped convex.
double convex_quality_estimate(const pgeometric_trans &pgt, const base_matrix &G);
double convex_radius_estimate(const pgeometric_trans &pgt, const base_matrix &G);
double convex_area_estimate(const pgeometric_trans &pgt, const base_matrix &G);
/// Reference points and weights, exact for polynomials of degree 2, of the reference
/// convex of pgt: the rule the areas integrate the Jacobian with.
void area_integration_rule(const pgeometric_trans &pgt, std::vector<base_node> &points, std::vector<double> &weights);

/// Adds to flist the faces of the convexes of cvlst that no other convex of cvlst shares
/// (and whole convexes of lower dimension than the mesh). "Expecting a set of convexes,
/// not faces" when cvlst holds faces.
void outer_faces_of_mesh(const mesh &m, const mesh_region &cvlst, mesh_region &flist);

} // namespace velmor

#endif
