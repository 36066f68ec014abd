// Red-green refinement of simplex meshes (Bank's method) and the transfer of regions
// from refined convexes to their children.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/core_error.h"
#include "geometry/bgeot_geotrans_inv.h"
#include "geometry/bgeot_geotrans_precomp.h"
#include "mesh/velmor_mesh_bank_info.h"

namespace velmor {

namespace {

// Red refinements of the degree-2 reference simplex, point numbers of its points in
// their reference order.
const std::vector<std::vector<size_type>> &listed_refinement(dim_type n) {
  // Each table lists 2^n children of n + 1 points. In dimension 2 the corners are points 0, 2 and
  // 5, so {3, 1, 4} is the middle triangle on the three edge midpoints and the other three each
  // keep one corner.
  static const std::vector<std::vector<size_type>> t1 = {{1, 0}, {1, 2}};
  static const std::vector<std::vector<size_type>> t2 = {{3, 1, 4}, {3, 1, 0}, {1, 4, 2}, {3, 4, 5}};
  static const std::vector<std::vector<size_type>> t3 = {{6, 3, 8, 4}, {6, 7, 8, 4}, {6, 3, 1, 4}, {7, 1, 4, 2},
                                                         {6, 7, 1, 4}, {6, 3, 1, 0}, {6, 7, 8, 9}, {3, 8, 4, 5}};
  static const std::vector<std::vector<size_type>> t4 = {
      {6, 8, 7, 13, 9},   {6, 10, 1, 3, 0},   {6, 10, 12, 13, 11}, {6, 10, 12, 3, 11},
      {6, 8, 7, 13, 11},  {6, 8, 12, 13, 11}, {6, 8, 12, 3, 11},   {6, 10, 1, 3, 11},
      {6, 8, 7, 4, 11},   {6, 7, 1, 4, 11},   {6, 8, 4, 3, 11},    {6, 1, 4, 3, 11},
      {10, 12, 13, 11, 14}, {8, 12, 4, 3, 11}, {8, 12, 4, 3, 5},    {7, 1, 4, 11, 2}};
  static const std::vector<std::vector<size_type>> none;
  switch (n) {
  case 1: return t1;
  case 2: return t2;
  case 3: return t3;
  case 4: return t4;
  // An empty list tells fill_refined_reference_simplex to compute the children instead.
  default: return none;
  }
}

// The edgewise (Freudenthal) red refinement of the reference simplex of dimension n into
// 2^n simplices on the degree-2 lattice: in the coordinates y_i = x_i + ... + x_n the
// simplex is {1 >= y_1 >= ... >= y_n >= 0}; the Kuhn simplices of the half-size cubes
// that lie in it are the children, and they match across shared faces.
std::vector<std::vector<size_type>> freudenthal_refinement(dim_type n, const std::vector<base_node> &lattice) {
  std::vector<std::vector<size_type>> out;
  std::vector<size_type> perm(n);
  // Turns a vertex given in half units of y back into x and finds its number in the lattice. For n
  // = 2, y = (2, 1) gives x = (0.5, 0.5). A vertex that matches no lattice point is an error.
  auto index_of = [&](const std::vector<int> &y) -> size_type {
    base_node x(n);
    for (size_type i = 0; i < n; ++i) x[i] = 0.5 * (y[i] - (i + 1 < n ? y[i + 1] : 0));
    for (size_type k = 0; k < lattice.size(); ++k) {
      double d = 0;
      for (size_type i = 0; i < n; ++i) d += std::fabs(lattice[k][i] - x[i]);
      if (d < 1e-12) return k;
    }
    LAVO_THROW_ERROR("internal error");
  };
  // The bits of c give the lower corner of one half-size cube, 0 or 1 on each axis, so the 2^n
  // values of c cover the unit cube.
  for (unsigned c = 0; c < (1u << n); ++c) {
    std::iota(perm.begin(), perm.end(), 0);
    do {
      std::vector<std::vector<int>> verts;
      std::vector<int> y(n);
      for (size_type i = 0; i < n; ++i) y[i] = (c >> i) & 1;
      verts.push_back(y);
      // Stepping once along each axis, in the order perm gives, yields the n + 1 vertices of one
      // Kuhn simplex. For n = 2, corner (0, 0) and order (0, 1) give (0, 0), (1, 0), (1, 1), which
      // is kept; order (1, 0) passes through (0, 1), where y_1 < y_2, and is dropped.
      for (size_type k = 0; k < n; ++k) {
        y[perm[k]] += 1;
        verts.push_back(y);
      }
      bool inside = true;
      // The test runs on integers, where 2 stands for the bound 1, so no rounding can drop or keep
      // a simplex wrongly.
      for (const auto &v : verts) {
        if (v[0] > 2) inside = false;
        for (size_type i = 0; i + 1 < n; ++i)
          if (v[i] < v[i + 1]) inside = false;
        if (v[n - 1] < 0) inside = false;
      }
      if (!inside) continue;
      std::vector<size_type> s;
      for (const auto &v : verts) s.push_back(index_of(v));
      out.push_back(s);
    } while (std::next_permutation(perm.begin(), perm.end()));
  }
  return out;
}

// The red refinement of the reference convex of the transformation used last.
struct basic_refine_cache {
  pgeometric_trans key;
  bgeot::basic_mesh cm;
  bgeot::pgeotrans_precomp pgp;
  size_type nb_points = 0;
  base_matrix G;
  // Work arrays kept between calls to save allocations; their contents mean nothing once a call
  // has ended.
  std::vector<size_type> newidx, ind;
};

// The red refinement of the reference simplex of the face dimension used last.
struct green_cache {
  // The key is the dimension of the split face and counts only while `built` is true.
  size_type key = 0;
  bool built = false;
  bgeot::basic_mesh cm;
  bgeot::pstored_point_tab tab;
};

// One cache serves the meshes of the whole process, so its contents may depend on the
// transformation alone, not on a mesh.
basic_refine_cache &red_cache() {
  static basic_refine_cache c;
  return c;
}

green_cache &green_simplex_cache() {
  static green_cache c;
  return c;
}

// Packs the points in index order. Callers use position j in the result as point number j, which
// holds while the table has been filled by additions alone and has no holes.
std::vector<base_node> points_in_order(const bgeot::node_tab &t) {
  std::vector<base_node> v;
  v.reserve(t.card());
  for (size_type i : t.index()) v.push_back(t[i]);
  return v;
}

} // namespace

// Replaces the content of this mesh with the refined reference simplex. The points go in first,
// into an empty mesh, so that their numbers are the lattice positions the child tables refer to.
void mesh::fill_refined_reference_simplex(dim_type n) {
  clear();
  if (n < 1 || n > 6) LAVO_THROW_ERROR("No refinement for  this element");
  bgeot::pconvex_ref cvr = bgeot::simplex_of_reference(n, 2);
  for (const base_node &p : cvr->points()) add_point(p);
  const auto &listed = listed_refinement(n);
  // Dimensions 1 to 4 come from the tables; 5 and 6 are computed, giving 32 and 64 children.
  const auto table = listed.empty() ? freudenthal_refinement(n, cvr->points()) : listed;
  for (const auto &s : table) add_simplex(n, s.begin());
}

void mesh::drop_Bank_info() { bank_.reset(); }

size_type mesh::nb_green_groups() const { return bank_ ? bank_->live_groups.card() : 0; }

// Refines the convexes of b red, then closes the mesh in passes. Refining a convex marks its edges
// in bank_->edges; each pass finds the convexes that still hold both ends of a marked edge and
// splits them, which can mark more edges. The work ends when a pass finds none.
void mesh::Bank_refine(dal::bit_vector b) {
  if (!bank_) bank_.reset(new Bank_info());
  b &= convex_index();
  if (b.card() == 0) return;
  bank_->edges.clear();
  while (b.card()) {
    // The number leaves b before the call, and the call also takes out the siblings of a green
    // convex. Asking for two green siblings therefore refines their parent once.
    const size_type i = b.first_true();
    b.sup(i);
    Bank_restore_or_refine_convex(i, b, true);
  }
  for (;;) {
    if (bank_->edges.empty()) break;
    // The set sorts by owner first, so the edges of one convex are neighbours in it and the loop
    // below can take them as one run.
    std::set<Bank_edge> W;
    // From here b holds the convexes present at the start of the pass. Restoring a green parent
    // removes its children from b, and the test on K below then skips siblings that are gone.
    b = convex_index();
    for (const Bank_edge &e : bank_->edges) {
      // A convex holding the edge must hold its first end, so looking around that point is enough.
      // The list is copied out before use.
      const bgeot::ind_cv_ct around = convex_to_point(e.first).to_vector();
      for (size_type K : around) {
        const bgeot::index_view kp = ind_points_of_convex(K);
        // Only vertices count: the inner nodes of a higher degree convex do not make it an owner
        // of the edge.
        size_type count = 0;
        for (size_type v : trans_of_convex(K)->vertices())
          if (kp[v] == e.first || kp[v] == e.second) ++count;
        if (count > 2) LAVO_THROW_ERROR("Invalid convex with repeated nodes ");
        if (count == 2) W.insert(Bank_edge{K, e.first, e.second});
      }
    }
    if (W.empty()) break;
    for (auto it = W.begin(); it != W.end();) {
      const size_type K = it->owner;
      std::vector<size_type> M;
      for (; it != W.end() && it->owner == K; ++it) {
        // M collects distinct points. The same edge may be stored in both directions, and this
        // search removes the repetition.
        if (std::find(M.begin(), M.end(), it->first) == M.end()) M.push_back(it->first);
        if (std::find(M.begin(), M.end(), it->second) == M.end()) M.push_back(it->second);
      }
      if (!b.is_in(K)) continue;
      // More marked points than the dimension means every vertex is marked, so the convex is
      // refined red. A triangle with one marked edge has M of size 2 and is split green; with two
      // marked edges it has size 3 and goes red.
      if (M.size() > structure_of_convex(K)->dim()) {
        Bank_restore_or_refine_convex(K, b, true);
      } else if (bank_->is_green.is_in(K)) {
        // A green convex is not split further: its parent comes back first. If all of M are
        // vertices of the parent, the next pass closes it again from the marked edges; otherwise
        // an edge of a child that the parent lacks was cut, and the parent is refined red.
        const size_type P = Bank_restore_or_refine_convex(K, b, false);
        if (!Bank_convex_has_points(P, M)) Bank_restore_or_refine_convex(P, b, true);
      } else {
        Bank_build_green_simplexes(K, M);
      }
    }
  }
  bank_->edges.clear();
}

// Marks the edge between each pair of vertices, 3 for a triangle and 6 for a tetrahedron, then
// splits the convex. The marking comes first because it reads the points of ic, which the split
// removes. Needs bank_ to be set.
void mesh::Bank_red_refine_convex(size_type ic) {
  pgeometric_trans pgt = trans_of_convex(ic);
  if (pgt->basic_structure() != bgeot::simplex_structure(pgt->dim()))
    LAVO_THROW_ERROR("Sorry, refinement is only working with simplices.");
  const bgeot::index_view p = ind_points_of_convex(ic);
  const auto &v = pgt->vertices();
  for (size_type k = 0; k < v.size(); ++k)
    for (size_type j = k + 1; j < v.size(); ++j) bank_->edges.insert(Bank_edge{0, p[v[k]], p[v[j]]});
  Bank_basic_refine_convex(ic);
}

// Splits ic by mapping the cached refinement of its reference convex through its own
// transformation. The children keep that transformation, so curved or higher degree convexes stay
// of the same kind. Edges are not marked here.
void mesh::Bank_basic_refine_convex(size_type ic) {
  pgeometric_trans pgt = trans_of_convex(ic);
  const dim_type n = pgt->basic_structure()->dim();
  basic_refine_cache &c = red_cache();
  if (pgt != c.key) {
    // The key is emptied until the rebuild is complete, so an error on the way cannot leave a
    // half-filled cache that looks valid.
    c.key = pgeometric_trans();
    mesh sep;
    sep.fill_refined_reference_simplex(n);
    c.cm.clear();
    pgeometric_trans pk = bgeot::simplex_geotrans(n, 1);
    base_matrix Gs;
    std::vector<size_type> idx;
    for (size_type s : sep.convex_index()) {
      sep.points_of_convex_matrix(s, Gs);
      idx.clear();
      // Each child gets all the nodes of pgt, placed by the affine map pk, and not just its
      // corners.
      for (const base_node &r : pgt->geometric_nodes()) idx.push_back(c.cm.add_point(pk->transform(r, Gs)));
      c.cm.add_convex(pgt, idx.begin());
    }
    c.pgp = bgeot::geotrans_precomp(pgt, bgeot::store_point_tab(points_in_order(c.cm.points())));
    c.nb_points = c.cm.points().card();
    c.key = pgt;
  }
  points_of_convex_matrix(ic, c.G);
  c.newidx.resize(c.nb_points);
  // newidx takes a point number of the cached refinement to the number of its image in this mesh.
  for (size_type j = 0; j < c.nb_points; ++j) c.newidx[j] = points().add_node(c.pgp->transform(j, c.G));
  std::vector<size_type> children;
  for (size_type s : c.cm.convex_index()) {
    const bgeot::index_view sp = c.cm.ind_points_of_convex(s);
    c.ind.resize(sp.size());
    for (size_type k = 0; k < sp.size(); ++k) c.ind[k] = c.newidx[sp[k]];
    children.push_back(add_convex(pgt, c.ind.begin()));
  }
  // The regions move while ic still exists, since the transfer reads its mask and its geometry.
  transfer_regions_on_refinement(ic, children, true);
  sup_convex(ic, true);
}

// For a green ic, puts the parent back in place of its whole group, then refines it red if
// `refine` is set. Returns the parent's number when it is left in the mesh, and size_type(-1) in
// the other cases. A convex that is not green is refined or left alone.
size_type mesh::Bank_restore_or_refine_convex(size_type ic, dal::bit_vector &b, bool refine) {
  if (bank_->is_green.is_in(ic)) {
    // A copy, because Bank_drop_green_record resets the stored group while the parent and its
    // points are still needed.
    const Bank_green_group g = bank_->green_groups[bank_->green_group_of[ic]];
    const size_type P = add_convex_by_points(g.pgt, g.pts);
    // Runs while the children and the parent are both in the mesh, as the transfer needs both.
    transfer_regions_on_refinement(P, g.children, false);
    for (size_type ch : g.children) {
      sup_convex(ch, true);
      b.sup(ch);
    }
    // The neighbours are still split along the old marked face, so its edges are marked again for
    // the next pass to close the parent. With `refine` the red step marks all edges itself.
    if (!refine) {
      const bgeot::index_view pp = ind_points_of_convex(P);
      for (size_type k = 0; k < g.local.size(); ++k)
        for (size_type j = k + 1; j < g.local.size(); ++j)
          bank_->edges.insert(Bank_edge{0, pp[g.local[k]], pp[g.local[j]]});
    }
    Bank_drop_green_record(ic);
    if (refine) {
      Bank_red_refine_convex(P);
      return size_type(-1);
    }
    return P;
  }
  if (refine) Bank_red_refine_convex(ic);
  return size_type(-1);
}

// True when each of pts is a vertex of ic. The count comparison relies on pts having no
// duplicates, which is how Bank_refine builds M.
bool mesh::Bank_convex_has_points(size_type ic, const std::vector<size_type> &pts) const {
  const bgeot::index_view p = ind_points_of_convex(ic);
  size_type count = 0;
  for (size_type v : trans_of_convex(ic)->vertices())
    if (std::find(pts.begin(), pts.end(), p[v]) != pts.end()) ++count;
  return count >= pts.size();
}

// Splits ic green: the face spanned by the d + 1 points of M is refined red, and each of its 2^d
// pieces is joined to the vertices outside M. A tetrahedron with three marked points becomes 4
// children meeting at the fourth vertex. The work is done in reference coordinates, in A with
// corners and in B with all nodes, and then mapped to the mesh.
void mesh::Bank_build_green_simplexes(size_type ic, const std::vector<size_type> &M) {
  if (!is_convex_valid(ic)) LAVO_THROW_ERROR("Internal error");
  Bank_info &bi = *bank_;
  // Slots of dropped groups are used again, so green_groups does not grow with each refinement.
  const size_type G = bi.live_groups.first_false();
  if (bi.green_groups.size() <= G) bi.green_groups.resize(G + 1);
  bi.live_groups.add(G);
  Bank_green_group &g = bi.green_groups[G];
  g = Bank_green_group();
  pgeometric_trans pgt = trans_of_convex(ic);
  g.cs = structure_of_convex(ic);
  // The points are kept as coordinates, so that the parent can be rebuilt without relying on point
  // numbers.
  g.pts = points_of_convex(ic);
  g.pgt = pgt;
  // Bank_refine passes at least two points and at most n, so d lies between 1 and n - 1 and O
  // below is not empty.
  const size_type d = M.size() - 1, n = g.cs->dim();

  green_cache &gc = green_simplex_cache();
  if (!gc.built || gc.key != d) {
    gc.built = false;
    mesh tmp;
    tmp.fill_refined_reference_simplex(dim_type(d));
    gc.cm = tmp;
    gc.tab = bgeot::store_point_tab(points_in_order(gc.cm.points()));
    gc.key = d;
    gc.built = true;
  }

  const bgeot::index_view icp = ind_points_of_convex(ic);
  const auto &vert = pgt->vertices();
  // Until the face F is built, local[k] is the rank of M[k] among the vertices, which is also its
  // point number in A.
  g.local.assign(M.size(), 0);
  std::vector<size_type> O;
  size_type matches = 0;
  for (size_type k = 0; k < vert.size(); ++k) {
    auto it = std::find(M.begin(), M.end(), icp[vert[k]]);
    if (it != M.end()) {
      g.local[size_type(it - M.begin())] = k;
      ++matches;
    } else {
      O.push_back(k);
    }
  }
  if (matches != M.size()) LAVO_THROW_ERROR("internal error");

  bgeot::basic_mesh A;
  for (size_type k = 0; k < vert.size(); ++k) A.add_point(pgt->geometric_nodes()[vert[k]]);
  pgeometric_trans pd = bgeot::simplex_geotrans(d, 1);
  const size_type F = A.add_convex(pd, g.local.begin());
  // Ranks become positions in the parent's point list, the form the restoring step reads. In a
  // degree 2 triangle with vertices at positions 0, 2 and 5, rank 1 becomes 2.
  for (size_type &l : g.local) l = vert[l];

  base_matrix GF;
  bgeot::vectors_to_base_matrix(GF, A.points_of_convex(F));
  bgeot::pgeotrans_precomp pgpF = bgeot::geotrans_precomp(pd, gc.tab);
  std::vector<size_type> onF(gc.tab->size());
  for (size_type j = 0; j < gc.tab->size(); ++j) onF[j] = A.add_point(pgpF->transform(j, GF));
  // F served to place the refined face; left in, it would be taken for a child by the loop over A
  // below.
  A.sup_convex(F);

  pgeometric_trans pn = bgeot::simplex_geotrans(n, 1);
  for (size_type s : gc.cm.convex_index()) {
    std::vector<size_type> idx;
    for (size_type p : gc.cm.ind_points_of_convex(s)) idx.push_back(onF[p]);
    // A piece has d + 1 points and O has n - d, which makes the n + 1 corners of a child.
    for (size_type k : O) idx.push_back(k);
    A.add_convex(pn, idx.begin());
  }

  bgeot::basic_mesh B;
  base_matrix Gs;
  for (size_type s : A.convex_index()) {
    bgeot::vectors_to_base_matrix(Gs, A.points_of_convex(s));
    std::vector<size_type> idx;
    for (const base_node &r : pgt->geometric_nodes()) idx.push_back(B.add_point(pn->transform(r, Gs)));
    B.add_convex(pgt, idx.begin());
  }

  bgeot::pgeotrans_precomp pgpB = bgeot::geotrans_precomp(pgt, bgeot::store_point_tab(points_in_order(B.points())));
  base_matrix Gic;
  points_of_convex_matrix(ic, Gic);
  std::vector<size_type> newidx;
  size_type j = 0;
  for (size_type bp : B.points().index()) {
    (void)bp;
    // The counter j follows the packed order of points_in_order, which is the index order of this
    // loop.
    newidx.push_back(points().add_node(pgpB->transform(j++, Gic)));
  }
  for (size_type s : B.convex_index()) {
    std::vector<size_type> idx;
    for (size_type p : B.ind_points_of_convex(s)) idx.push_back(newidx[p]);
    const size_type c = add_convex(pgt, idx.begin());
    bi.green_groups[G].children.push_back(c);
    bi.is_green.add(c);
    bi.green_group_of[c] = G;
  }
  // All edges of the face are marked, even those that were not before, since the red split cuts
  // each of them. With ab and ac marked in a tetrahedron, bc is marked here too and its other
  // owners are split in the next pass.
  for (size_type k = 0; k < M.size(); ++k)
    for (size_type l = k + 1; l < M.size(); ++l) bi.edges.insert(Bank_edge{0, M[k], M[l]});
  const std::vector<size_type> children = bi.green_groups[G].children;
  transfer_regions_on_refinement(ic, children, true);
  sup_convex(ic, true);
}

// Forgets the whole group of ic, not just ic: its siblings stop being green as well and can no
// longer be merged back. Does nothing for a convex that is not green or a mesh without a record.
void mesh::Bank_drop_green_record(size_type ic) {
  if (!bank_ || !bank_->is_green.is_in(ic)) return;
  Bank_info &bi = *bank_;
  const size_type G = bi.green_group_of[ic];
  for (size_type ch : bi.green_groups[G].children) {
    bi.green_group_of.erase(ch);
    bi.is_green.sup(ch);
  }
  bi.green_groups[G] = Bank_green_group();
  bi.live_groups.sup(G);
}

// Keeps the record in step when convexes i and j exchange numbers: the green flags, the group of
// each, and the children lists. Needs bank_ to be set.
void mesh::Bank_swap_convex_numbers(size_type i, size_type j) {
  Bank_info &bi = *bank_;
  bi.is_green.swap_bits(i, j);
  auto fi = bi.green_group_of.find(i), fj = bi.green_group_of.find(j);
  const bool hi = fi != bi.green_group_of.end(), hj = fj != bi.green_group_of.end();
  const size_type gi = hi ? fi->second : 0, gj = hj ? fj->second : 0;
  if (hi) bi.green_group_of.erase(fi);
  if (hj) bi.green_group_of.erase(fj);
  auto swap_in = [&](std::vector<size_type> &ch) {
    for (size_type &c : ch)
      if (c == i)
        c = j;
      else if (c == j)
        c = i;
  };
  if (hi) {
    bi.green_group_of[j] = gi;
    swap_in(bi.green_groups[gi].children);
  }
  if (hj) {
    bi.green_group_of[i] = gj;
    // When both belong to one group, the first swap_in has already exchanged them; a second would
    // undo it.
    if (!(hi && gi == gj)) swap_in(bi.green_groups[gj].children);
  }
}

// Carries region membership from ic to its children (refine) or from the children back to ic. Both
// must be in the mesh during the call. Faces are matched by where the centre of a child's face
// lies in the reference convex of the parent.
void mesh::transfer_regions_on_refinement(size_type ic, const std::vector<size_type> &children, bool refine) {
  if (valid_region_ids_.card() == 0) return;
  pgeometric_trans pgt = trans_of_convex(ic);
  const bgeot::pconvex_ref &cvr = pgt->convex_ref();
  bgeot::geotrans_inv_convex gic(points_of_convex(ic), pgt);
  base_matrix Gch;
  // Averages the reference nodes of the face, maps the result to real space through the child,
  // then inverts the parent's transformation.
  auto face_centre_in_parent = [&](size_type ch, short_type g) {
    pgeometric_trans pch = trans_of_convex(ch);
    const auto &fp = pch->structure()->ind_points_of_face(g);
    base_node c(pch->dim());
    for (short_type k : fp) c += pch->geometric_nodes()[k];
    c /= double(fp.size());
    points_of_convex_matrix(ch, Gch);
    base_node x = pch->transform(c, Gch), xref;
    gic.invert(x, xref, 1e-12);
    return xref;
  };
  for (size_type r : dal::bit_vector(valid_region_ids_)) {
    mesh_region R = region_table_[r];
    if (refine) {
      const convex_face_mask m = R.mask_of(ic);
      if (!m) continue;
      // Bit 0 of a mask stands for the convex itself and bit f + 1 for its face f: a mask of 5
      // means the convex and its face 1.
      if (m & 1u)
        for (size_type ch : children) R.add(ch);
      for (size_type bit = 1; bit < 32; ++bit) {
        if (!((m >> bit) & 1u)) continue;
        const short_type f = short_type(bit - 1);
        for (size_type ch : children) {
          pconvex_structure cs = structure_of_convex(ch);
          for (short_type g = 0; g < cs->nb_faces(); ++g) {
            bgeot::ind_cv_ct nb;
            neighbours_of_convex(ch, g, nb);
            // A face shared with a sibling lies inside the parent and cannot be part of its
            // boundary. It is ruled out by adjacency, not by its distance to the parent's face.
            bool interior = false;
            for (size_type o : nb)
              if (std::find(children.begin(), children.end(), o) != children.end()) interior = true;
            if (interior) continue;
            base_node xref = face_centre_in_parent(ch, g);
            if (std::fabs(cvr->is_in_face(f, xref)) < 0.1) R.add(ch, g);
          }
        }
      }
    } else {
      for (size_type ch : children) {
        const convex_face_mask m = R.mask_of(ch);
        if (!m) continue;
        // One child in the region is enough to bring in the whole parent, so a region can grow
        // when a green group is undone.
        if (m & 1u) R.add(ic);
        pconvex_structure cs = structure_of_convex(ch);
        for (short_type g = 0; g < cs->nb_faces(); ++g) {
          if (!((m >> (g + 1)) & 1u)) continue;
          base_node xref = face_centre_in_parent(ch, g);
          for (short_type f = 0; f < structure_of_convex(ic)->nb_faces(); ++f)
            if (std::fabs(cvr->is_in_face(f, xref)) < 0.1) {
              // A child's face goes to the first parent face its centre lies on; a face inside the
              // parent should match none and is dropped.
              R.add(ic, f);
              break;
            }
        }
      }
    }
  }
}

} // namespace velmor
