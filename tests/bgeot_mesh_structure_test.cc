#include "mesh/bgeot_mesh.h"
#include "geometry/bgeot_mesh_structure.h"

#include "core/lavo_error.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace bgeot;

namespace {

// Two triangles (0 1 2) and (1 3 2) sharing the edge {1, 2}.
mesh_structure two_triangles() {
  mesh_structure m;
  size_type a[] = {0, 1, 2}, b[] = {1, 3, 2};
  m.add_convex(simplex_structure(2), a);
  m.add_convex(simplex_structure(2), b);
  return m;
}

// Two tetrahedra sharing the face {1, 2, 3}.
mesh_structure two_tetrahedra() {
  mesh_structure m;
  size_type a[] = {0, 1, 2, 3}, b[] = {4, 1, 2, 3};
  m.add_convex(simplex_structure(3), a);
  m.add_convex(simplex_structure(3), b);
  return m;
}

} // namespace

TEST(BgeotMeshStructure, HolesAreRefilledLowestFirst) {
  mesh_structure m;
  for (size_type i = 0; i < 6; ++i) {
    size_type p[] = {i, i + 1};
    EXPECT_EQ(m.add_convex(simplex_structure(1), p), i);
  }
  m.sup_convex(3);
  m.sup_convex(3);
  EXPECT_TRUE(m.convex_to_point(3).size() == 1u); // only segment 2 keeps point 3
  size_type p[] = {10, 11};
  EXPECT_EQ(m.add_convex(simplex_structure(1), p), 3u);
  EXPECT_EQ(m.add_convex(simplex_structure(1), p), 6u);
  EXPECT_EQ(m.convex_index_bound(), 7u);
  EXPECT_EQ(m.nb_convex(), 7u);
}

TEST(BgeotMeshStructure, FindOrAddComparesStructureObjects) {
  mesh_structure m = two_triangles();
  bool present = false;
  size_type perm[] = {2, 0, 1};
  EXPECT_EQ(m.find_or_add_convex(simplex_structure(2), perm, &present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(m.find_or_add_convex(simplex_structure(2, 1), perm, &present), 0u); // the same object
  // A different structure of the same shape is another convex.
  pconvex_structure other = convex_product_structure(simplex_structure(1), simplex_structure(1));
  size_type q[] = {0, 1, 2, 3};
  EXPECT_EQ(m.find_or_add_convex(parallelepiped_structure(2), q, &present), 2u);
  EXPECT_FALSE(present);
  EXPECT_EQ(other, parallelepiped_structure(2));
}

TEST(BgeotMeshStructure, SwapPointsAndConvexes) {
  mesh_structure m = two_triangles();
  m.swap_points(1, 2);
  EXPECT_EQ(m.ind_points_of_convex(0), (ind_pt_ct{0, 2, 1}));
  EXPECT_EQ(m.ind_points_of_convex(1), (ind_pt_ct{2, 3, 1}));
  EXPECT_EQ(m.convex_to_point(1), (ind_cv_ct{0, 1}));

  m.swap_convex_indices(0, 5); // move convex 0 into an empty slot
  EXPECT_FALSE(m.is_convex_valid(0));
  EXPECT_TRUE(m.is_convex_valid(5));
  EXPECT_EQ(m.ind_points_of_convex(5), (ind_pt_ct{0, 2, 1}));
  EXPECT_EQ(m.convex_to_point(0), ind_cv_ct{5});
  m.swap_convex_indices(7, 8); // both empty: nothing
  EXPECT_EQ(m.nb_convex(), 2u);

  // A convex listing a point twice is rewritten once.
  mesh_structure d;
  size_type rep[] = {4, 4};
  d.add_convex(simplex_structure(1), rep);
  d.swap_points(4, 9);
  EXPECT_EQ(d.ind_points_of_convex(0), (ind_pt_ct{9, 9}));
  EXPECT_EQ(d.convex_to_point(9).size(), 2u);
  d.sup_convex(0);
  EXPECT_TRUE(d.convex_to_point(9).empty());
}

// The lists live in runs of a shared pool: runs that outgrow their room move, freed
// slots keep theirs for the next convex, copies own their runs.
TEST(BgeotMeshStructure, ListsKeepTheirContentAcrossGrowthReuseAndCopies) {
  mesh_structure m;
  // A star of 40 segments around point 0: its list outgrows the first run several times.
  ind_cv_ct star;
  for (size_type i = 1; i <= 40; ++i) {
    size_type p[] = {0, i};
    star.push_back(m.add_convex(simplex_structure(1), p));
  }
  const index_view first = m.ind_points_of_convex(0);
  EXPECT_EQ(m.convex_to_point(0), star);
  // Removal keeps the order of the others; the freed slot's record stays readable.
  m.sup_convex(5);
  star.erase(star.begin() + 5);
  EXPECT_EQ(m.convex_to_point(0), star);
  EXPECT_EQ(m.ind_points_of_convex(5), (ind_pt_ct{0, 6}));
  // The slot refilled by a larger convex: its points move to a larger run, the lists of
  // its points gain it at their end.
  size_type quad[] = {6, 41, 42, 0};
  EXPECT_EQ(m.add_convex(parallelepiped_structure(2), quad), 5u);
  EXPECT_EQ(m.ind_points_of_convex(5), (ind_pt_ct{6, 41, 42, 0}));
  star.push_back(5);
  EXPECT_EQ(m.convex_to_point(0), star);
  EXPECT_EQ(m.convex_to_point(6), (ind_cv_ct{5}));
  // A view of another convex taken earlier still reads its points.
  EXPECT_EQ(first, (ind_pt_ct{0, 1}));
  // Adding a convex from this structure's own lists, in a slot of its own.
  EXPECT_EQ(m.add_convex(parallelepiped_structure(2), m.ind_points_of_convex(5).begin(), 50), 50u);
  EXPECT_EQ(m.ind_points_of_convex(50), (ind_pt_ct{6, 41, 42, 0}));

  m.sup_convex(7);
  mesh_structure c(m);
  m.swap_points(0, 41);
  m.sup_convex(50);
  EXPECT_FALSE(c.is_convex_valid(7));
  EXPECT_TRUE(c.is_convex_valid(50));
  EXPECT_EQ(c.nb_convex(), m.nb_convex() + 1);
  EXPECT_EQ(c.ind_points_of_convex(7), (ind_pt_ct{0, 8}));
  EXPECT_EQ(c.ind_points_of_convex(50), (ind_pt_ct{6, 41, 42, 0}));
  EXPECT_EQ(c.convex_to_point(41), (ind_cv_ct{5, 50}));
  EXPECT_EQ(m.convex_to_point(0), (ind_cv_ct{5}));
  std::vector<mesh_structure> v(2, c);
  c.clear();
  EXPECT_TRUE(c.convex_to_point(0).empty());
  EXPECT_EQ(v[1].convex_to_point(41), (ind_cv_ct{5, 50}));
  mesh_structure moved(std::move(v[0]));
  EXPECT_EQ(moved.ind_points_of_convex(50), (ind_pt_ct{6, 41, 42, 0}));
}

// Convexes stored unlinked under chosen slots, then linked in a given order, read as if
// added one by one in that order: the point lists follow the order, a point listed twice
// in a convex counts twice, lists of an earlier content are dropped, and a convex given
// twice is refused.
TEST(BgeotMeshStructure, UnlinkedConvexesRelinkedInOrder) {
  const pconvex_structure tri = simplex_structure(2), seg = simplex_structure(1);
  struct cv {
    size_type slot;
    pconvex_structure cs;
    std::vector<size_type> pts;
  } cvs[] = {{3, tri, {0, 1, 2}}, {0, tri, {1, 4, 2}}, {5, seg, {2, 2}}, {1, tri, {4, 1, 6}}};
  const std::vector<size_type> order = {5, 7, 1, 3, 0}; // 7: no such convex, skipped
  mesh_structure one_by_one, bulk;
  for (size_type s : order)
    for (const cv &c : cvs)
      if (c.slot == s) one_by_one.add_convex(c.cs, c.pts.begin(), c.slot);
  size_type old_pts[] = {8, 9};
  bulk.add_convex(seg, old_pts); // an earlier content, cleared first
  bulk.clear();
  bulk.add_convex(seg, old_pts, 9);
  bulk.sup_convex(9);
  for (const cv &c : cvs) bulk.add_convex_unlinked(c.cs, c.pts.data(), size_type(c.pts.size()), c.slot);
  bulk.relink_points(order);
  EXPECT_EQ(bulk.convex_index(), one_by_one.convex_index());
  for (size_type ic : one_by_one.convex_index()) {
    EXPECT_EQ(bulk.ind_points_of_convex(ic), one_by_one.ind_points_of_convex(ic)) << ic;
    EXPECT_EQ(bulk.structure_of_convex(ic), one_by_one.structure_of_convex(ic)) << ic;
  }
  for (size_type ip = 0; ip < 10; ++ip)
    EXPECT_EQ(bulk.convex_to_point(ip), one_by_one.convex_to_point(ip)) << ip;
  EXPECT_EQ(bulk.convex_to_point(2), std::vector<size_type>({5, 5, 3, 0}));
  EXPECT_THROW(bulk.add_convex_unlinked(tri, cvs[0].pts.data(), 3, 3), lavo::lavo_error);
  EXPECT_THROW(bulk.relink_points({3, 0, 3}), lavo::lavo_error);
}

TEST(BgeotMeshStructure, Neighbours) {
  mesh_structure m = two_triangles();
  EXPECT_EQ(m.neighbour_of_convex(0, 0), 1u); // face 0 of (0 1 2) is {1, 2}
  EXPECT_EQ(m.neighbour_of_convex(0, 1), mesh_structure::none);
  m.add_segment_between(1, 2); // a face convex on the shared edge is no neighbour
  ind_cv_ct across;
  m.convexes_across_face(0, 0, across);
  EXPECT_EQ(across, ind_cv_ct{1});
  ind_pt_ct around;
  m.points_around_point(1, around);
  EXPECT_EQ(around, (ind_pt_ct{0, 2, 3}));
  m.points_around_point(17, around);
  EXPECT_TRUE(around.empty());
  EXPECT_EQ(m.ind_in_convex_of_point(1, 2), 2);
  try {
    m.ind_in_convex_of_point(0, 3);
    FAIL();
  } catch (const lavo::lavo_error &e) {
    EXPECT_NE(std::string(e.what()).find("This point does not exist on this convex."), std::string::npos);
  }
}

TEST(BgeotMeshStructure, SplittingIntoFacesAndEdges) {
  mesh_structure m = two_tetrahedra();
  m.split_into_faces(3);
  EXPECT_EQ(m.nb_convex(), 7u);
  mesh_structure e = two_tetrahedra();
  e.split_down_to_edges();
  EXPECT_EQ(e.nb_convex(), 9u);
  for (size_type ic : e.convex_index()) EXPECT_EQ(e.structure_of_convex(ic)->dim(), 1);
}

TEST(BgeotMeshStructure, EdgeLists) {
  struct row { bool merge; size_type records, distinct; };
  for (const row r : {row{true, 6, 5}, row{false, 6, 6}}) {
    SCOPED_TRACE(r.merge);
    mesh_structure m = two_triangles();
    sorted_edge_list el;
    mesh_edge_list(m, el, r.merge);
    EXPECT_EQ(el.card(), r.records);
    std::set<std::tuple<size_type, size_type, size_type>> s;
    for (size_type i : el.index()) s.insert(std::make_tuple(el[i].i, el[i].j, el[i].cv));
    EXPECT_EQ(s.size(), r.distinct);
  }
  // Degree-2 segment: consecutive points make the edges.
  sorted_edge_list el;
  mesh_edge_list_convex(simplex_structure(1, 2), ind_pt_ct{7, 8, 9}, 0, el, false);
  EXPECT_EQ(el.card(), 2u);
  // Cube: 12 edges, all along one coordinate.
  sorted_edge_list ec;
  ind_pt_ct cube = {0, 1, 2, 3, 4, 5, 6, 7};
  mesh_edge_list_convex(parallelepiped_structure(3), cube, 0, ec, true);
  EXPECT_EQ(ec.card(), 12u);
  for (size_type i : ec.index()) {
    size_type d = ec[i].i ^ ec[i].j;
    EXPECT_TRUE(d == 1 || d == 2 || d == 4);
  }
}

TEST(BgeotMeshStructure, CuthillMcKee) {
  std::vector<size_type> order;
  cuthill_mckee_on_convexes(mesh_structure(), order);
  EXPECT_TRUE(order.empty());
  mesh_structure m;
  size_type a[] = {0, 1, 2}, b[] = {5, 6, 7}, c[] = {6, 7, 8}, d[] = {7, 8, 9};
  m.add_convex(simplex_structure(2), a);
  m.add_convex(simplex_structure(2), b);
  m.add_convex(simplex_structure(2), c);
  m.add_convex(simplex_structure(2), d);
  cuthill_mckee_on_convexes(m, order);
  EXPECT_EQ(order, (std::vector<size_type>{0, 1, 2, 3}));
  m.sup_convex(1);
  cuthill_mckee_on_convexes(m, order);
  std::vector<size_type> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<size_type>{0, 2, 3}));
}

// The ordering by its definition: start from the least connected convex (the lowest
// number on ties), visit breadth first through shared points in the order of each point's
// list, restart from the least connected unvisited convex when a component is done.
std::vector<size_type> cuthill_mckee_by_definition(const mesh_structure &ms) {
  std::vector<size_type> order;
  const size_type none = size_type(-1), L = ms.convex_index_bound();
  std::vector<size_type> conn(L, none);
  for (size_type j : ms.convex_index()) {
    std::vector<size_type> seen;
    for (size_type p : ms.ind_points_of_convex(j))
      for (size_type c : ms.convex_to_point(p))
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    conn[j] = size_type(seen.size() - 1);
  }
  std::vector<size_type> queue;
  for (;;) {
    const size_type q = size_type(std::min_element(conn.begin(), conn.end()) - conn.begin());
    if (conn[q] == none) break;
    conn[q] = none;
    queue.assign(1, q);
    for (std::size_t h = 0; h < queue.size(); ++h) {
      order.push_back(queue[h]);
      for (size_type p : ms.ind_points_of_convex(queue[h]))
        for (size_type e : ms.convex_to_point(p))
          if (conn[e] != none) {
            conn[e] = none;
            queue.push_back(e);
          }
    }
  }
  return order;
}

TEST(BgeotMeshStructure, CuthillMcKeeOnComponentsHolesAndTies) {
  // A 5 x 4 strip of triangles with holes, isolated segments and points, and a second
  // strip: many components, equal connectivities, point lists out of convex order.
  mesh_structure m;
  for (size_type j = 0; j < 4; ++j)
    for (size_type i = 0; i < 5; ++i) {
      const size_type k = j * 6 + i;
      size_type a[] = {k, k + 1, k + 7}, b[] = {k + 7, k + 6, k};
      m.add_convex(simplex_structure(2), (i + j) % 2 ? a : b);
      m.add_convex(simplex_structure(2), (i + j) % 2 ? b : a);
    }
  for (size_type s = 0; s < 6; ++s) {
    size_type e[] = {100 + 2 * s, 101 + 2 * s};
    m.add_convex(simplex_structure(1), e);
  }
  size_type lone[] = {200};
  m.add_convex(simplex_structure(0), lone);
  for (size_type i = 0; i < 6; ++i) {
    size_type t[] = {300 + i, 301 + i, 350 + i / 2};
    m.add_convex(simplex_structure(2), t);
  }
  for (size_type ic : {3u, 9u, 10u, 22u}) m.sup_convex(ic);
  size_type refill[] = {24, 25, 31};  // fills the first hole, joining the strip's corner
  m.add_convex(simplex_structure(2), refill);
  std::vector<size_type> order;
  cuthill_mckee_on_convexes(m, order);
  EXPECT_EQ(order, cuthill_mckee_by_definition(m));
  EXPECT_EQ(order.size(), m.nb_convex());
}

TEST(BgeotMeshStructure, CopyShareStructuresAndMemsizeGrows) {
  mesh_structure m = two_triangles(), c(m);
  EXPECT_EQ(c.structure_of_convex(1), m.structure_of_convex(1));
  std::size_t s0 = mesh_structure().memsize(), s1 = m.memsize();
  EXPECT_GT(s1, s0);
  m.clear();
  EXPECT_EQ(m.nb_convex(), 0u);
  EXPECT_EQ(c.nb_convex(), 2u);
}

TEST(BgeotBasicMesh, ConvexesKeepTheirTransformation) {
  basic_mesh m;
  size_type p0 = m.add_point(base_node(0.0, 0.0)), p1 = m.add_point(base_node(1.0, 0.0)),
            p2 = m.add_point(base_node(0.0, 1.0));
  EXPECT_EQ(m.add_point(base_node(1.0, 0.0)), p1);
  size_type ic = m.add_triangle(p0, p1, p2);
  EXPECT_EQ(m.trans_of_convex(ic), simplex_geotrans(2, 1));
  EXPECT_EQ(m.add_triangle(p2, p0, p1), ic);
  EXPECT_EQ(m.points_of_convex(ic)[1], base_node(1.0, 0.0));
  m.sup_convex(ic);
  EXPECT_FALSE(m.trans_of_convex(ic));
}
