// basic_mesh: a mesh structure with its point table and one geometric transformation
// per convex. The base of the library's mesh and the refined meshes of convexes.
#ifndef BGEOT_MESH_H
#define BGEOT_MESH_H

#include <vector>

#include "core/dal_handle_table.h"
#include "geometry/bgeot_geometric_trans.h"
#include "geometry/bgeot_mesh_structure.h"
#include "geometry/bgeot_node_tab.h"

namespace bgeot {

class basic_mesh : public mesh_structure {
public:
  /// Points closer than prec_factor x 2^-52 x the largest norm are merged.
  explicit basic_mesh(double prec_factor = 10000.0) : pts_(prec_factor) {}

  const node_tab &points() const { return pts_; }
  node_tab &points() { return pts_; }
  /// Dimension of the points.
  size_type dim() const { return pts_.dim(); }
  size_type add_point(const base_node &p) { return pts_.add_node(p); }

  /// An identical convex (same structure, same points) is reused; pgt is recorded for
  /// the convex returned.
  template <class IT> size_type add_convex(const pgeometric_trans &pgt, IT ipts) {
    size_type ic = find_or_add_convex(pgt->structure(), ipts);
    gtab_.set(ic, pgt);
    trans_exists_.add(ic);
    return ic;
  }
  /// The same without the search for an identical convex (the caller knows it is new).
  template <class IT> size_type add_distinct_convex(const pgeometric_trans &pgt, IT ipts) {
    size_type ic = mesh_structure::add_convex(pgt->structure(), ipts);
    gtab_.set(ic, pgt);
    trans_exists_.add(ic);
    return ic;
  }
  /// count distinct convexes of pgt at once, convex c on ipts[c n ..] (n its points):
  /// what count add_distinct_convex calls in that order would do. Returns the first number.
  size_type add_distinct_convexes(const pgeometric_trans &pgt, size_type count, const size_type *ipts) {
    const size_type first = convex_index().first_false(), n = pgt->nb_points();
    if (convex_index_bound() > first) { // holes to fill first: one by one
      for (size_type c = 0; c < count; ++c) add_distinct_convex(pgt, ipts + std::size_t(c) * n);
      return first;
    }
    mesh_structure::add_convexes(pgt->structure(), count, ipts);
    gtab_.assign_range(first, count, pgt);
    trans_exists_.add_range(first, count);
    return first;
  }
  size_type add_segment(size_type a, size_type b);
  size_type add_triangle(size_type a, size_type b, size_type c);
  size_type add_tetrahedron(size_type a, size_type b, size_type c, size_type d);

  /// The transformation of ic, null when it has none.
  pgeometric_trans trans_of_convex(size_type ic) const {
    return trans_exists_.is_in(ic) ? gtab_[ic] : pgeometric_trans();
  }
  /// The same without copying the handle (a null handle when ic has none): for loops
  /// over many convexes.
  const pgeometric_trans &trans_ref_of_convex(size_type ic) const {
    static const pgeometric_trans none;
    return trans_exists_.is_in(ic) ? gtab_[ic] : none;
  }
  /// The number of distinct transformations the convexes hold.
  size_type nb_distinct_transformations() const { return gtab_.nb_handles(); }
  /// The points of ic in its local order.
  std::vector<base_node> points_of_convex(size_type ic) const;

  void sup_convex(size_type ic);
  void swap_convex_indices(size_type i, size_type j);
  void clear();

private:
  node_tab pts_;
  dal::handle_table<pgeometric_trans> gtab_;
  dal::bit_vector trans_exists_;
};

} // namespace bgeot

#endif
