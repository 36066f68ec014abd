#include "mesh/bgeot_mesh.h"
#include "geometry/bgeot_mesh_structure.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// Convexes added at once read as the same convexes added one by one: numbers, records
// and point lists, a point repeated in a convex included. Starting points: empty, a
// structure whose lists already hold convexes (they grow), one with holes (filled first,
// lowest first) and one whose freed slots are all at the end (reused as a run).
TEST(BgeotMeshStructure, ConvexesAddedAtOnceReadAsAddedOneByOne) {
  const pconvex_structure tri = simplex_structure(2), quad = parallelepiped_structure(2);
  const std::vector<size_type> tris = {0, 1, 2, 1, 3, 2, 2, 3, 4, 4, 4, 5, 7, 1, 0};
  const std::vector<size_type> quads = {0, 1, 2, 3, 3, 2, 5, 6};
  struct start_case {
    const char *name;
    std::function<void(mesh_structure &)> before;
  };
  const start_case starts[] = {
      {"empty", [](mesh_structure &) {}},
      {"lists already in use",
       [&](mesh_structure &m) {
         for (size_type i = 0; i < 9; ++i) {
           size_type p[] = {i % 4, 7 - i % 3};
           m.add_convex(simplex_structure(1), p);
         }
       }},
      {"holes", [&](mesh_structure &m) {
         for (size_type i = 0; i < 6; ++i) {
           size_type p[] = {i, i + 1, 2};
           m.add_convex(tri, p);
         }
         m.sup_convex(1);
         m.sup_convex(4);
       }},
      {"freed at the end", [&](mesh_structure &m) {
         for (size_type i = 0; i < 5; ++i) {
           size_type p[] = {i, 3, 6, 1};
           m.add_convex(quad, p);
         }
         m.sup_convex(4);
         m.sup_convex(3);
       }},
  };
  for (const start_case &c : starts) {
    SCOPED_TRACE(c.name);
    mesh_structure bulk, single;
    c.before(bulk);
    c.before(single);
    for (const auto &run : {std::make_pair(tri, tris), std::make_pair(quad, quads)}) {
      const size_type n = run.first->nb_points(), count = size_type(run.second.size() / n);
      std::vector<size_type> numbers;
      for (size_type k = 0; k < count; ++k) numbers.push_back(single.add_convex(run.first, run.second.data() + k * n));
      EXPECT_EQ(bulk.add_convexes(run.first, count, run.second.data()), numbers.front());
    }
    ASSERT_EQ(bulk.convex_index(), single.convex_index());
    for (size_type cv : single.convex_index()) {
      EXPECT_EQ(bulk.ind_points_of_convex(cv), single.ind_points_of_convex(cv)) << cv;
      EXPECT_EQ(bulk.structure_of_convex(cv), single.structure_of_convex(cv)) << cv;
    }
    ASSERT_EQ(bulk.nb_max_points(), single.nb_max_points());
    for (size_type ip = 0; ip < single.nb_max_points(); ++ip)
      EXPECT_EQ(bulk.convex_to_point(ip), single.convex_to_point(ip)) << ip;
    // Both go on alike: the lists grown at once take one more convex as any other does.
    size_type p[] = {4, 2, 9};
    EXPECT_EQ(bulk.add_convex(tri, p), single.add_convex(tri, p));
    EXPECT_EQ(bulk.convex_to_point(4), single.convex_to_point(4));
  }
  mesh_structure m;
  EXPECT_EQ(m.add_convexes(tri, 0, nullptr), 0u);
  EXPECT_EQ(m.nb_convex(), 0u);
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

// A run of convexes stored unlinked at once past the slots in use, then linked: read as if added one by one in the order of the relink, for
// triangles (numbers in the record) and tetrahedra (in runs of the pool). A run over a
// slot in use, or before one, is refused and leaves the structure as it was.
TEST(BgeotMeshStructure, RunOfUnlinkedConvexesWrittenInPlace) {
  for (size_type n : {3u, 4u}) {
    SCOPED_TRACE(n);
    const pconvex_structure cs = simplex_structure(dim_type(n - 1)), seg = simplex_structure(1);
    const size_type first = 2, count = 5;
    const std::vector<size_type> order = {4, 0, 6, 2, 1, 5, 3};
    auto pts_of = [n](size_type ic) {
      std::vector<size_type> p(n);
      for (size_type k = 0; k < n; ++k) p[k] = (ic * 3 + k * 5) % 11;
      return p;
    };
    mesh_structure one_by_one, bulk;
    const size_type s0[] = {7, 8}, s1[] = {8, 9};
    for (size_type ic : order) {
      if (ic < first) one_by_one.add_convex(seg, ic == 0 ? s0 : s1, ic);
      else one_by_one.add_convex(cs, pts_of(ic).begin(), ic);
    }
    std::vector<size_type> run;
    for (size_type ic = first; ic < first + count; ++ic) {
      const std::vector<size_type> p = pts_of(ic);
      run.insert(run.end(), p.begin(), p.end());
    }
    bulk.add_convex_unlinked(seg, s0, 2, 0);
    bulk.add_convex_unlinked(seg, s1, 2, 1);
    EXPECT_THROW(bulk.add_convexes_unlinked(cs, 1, count, run.data()), lavo::lavo_error);
    EXPECT_EQ(bulk.nb_convex(), 2u);
    bulk.add_convexes_unlinked(cs, first, 0, run.data());
    EXPECT_EQ(bulk.nb_convex(), 2u);
    bulk.add_convexes_unlinked(cs, first, count, run.data());
    bulk.relink_points(order);
    EXPECT_EQ(bulk.convex_index(), one_by_one.convex_index());
    for (size_type ic : one_by_one.convex_index()) {
      EXPECT_EQ(bulk.ind_points_of_convex(ic), one_by_one.ind_points_of_convex(ic)) << ic;
      EXPECT_EQ(bulk.structure_of_convex(ic), one_by_one.structure_of_convex(ic)) << ic;
    }
    for (size_type ip = 0; ip < 12; ++ip) EXPECT_EQ(bulk.convex_to_point(ip), one_by_one.convex_to_point(ip)) << ip;
    EXPECT_THROW(bulk.add_convexes_unlinked(cs, first + count - 1, 2, run.data()), lavo::lavo_error);
    EXPECT_EQ(bulk.nb_convex(), first + count);
  }
}

TEST(BgeotMeshStructure, ReservedRoomLaysListsOutInTheOrderOfReservation) {
  // Tetrahedra's points lie in runs of the pool, one after the other as reserved; a
  // triangle's in its own record, one slot after the other.
  for (size_type n : {4u, 3u}) {
    SCOPED_TRACE(n);
    const pconvex_structure cs = simplex_structure(dim_type(n - 1));
    const std::ptrdiff_t stride = n == 4 ? 4 : std::ptrdiff_t(sizeof(convex_record) / sizeof(size_type));
    mesh_structure m;
    for (size_type s = 0; s < 6; ++s) m.reserve_points(s, s == 4 ? n - 1 : n);  // slot 4: too little room
    EXPECT_EQ(m.nb_convex(), 0u);  // room only: no convex yet
    EXPECT_FALSE(m.is_convex_valid(2));
    for (size_type s = 6; s-- > 0;) {  // filled in the other order
      const size_type pts[] = {s, s + 1, s + 2, s + 3};
      m.add_convex_unlinked(cs, pts, n, s);
    }
    ASSERT_EQ(m.nb_convex(), 6u);
    for (size_type s = 0; s < 6; ++s) {
      std::vector<size_type> expected = {s, s + 1, s + 2, s + 3};
      expected.resize(n);
      EXPECT_EQ(m.ind_points_of_convex(s), expected) << s;
      if (s + 1 < 4) {  // one list after the other, as reserved
        EXPECT_EQ(m.ind_points_of_convex(s + 1).begin(), m.ind_points_of_convex(s).begin() + stride) << s;
      }
    }
    EXPECT_THROW(m.reserve_points(3, n), lavo::lavo_error);  // in use
    m.sup_convex(3);
    m.reserve_points(3, n);  // a freed slot keeps its room
    EXPECT_FALSE(m.is_convex_valid(3));
  }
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

TEST(BgeotMeshStructure, ReservedPointListsFillInOrder) {
  // Point 1's list sized for 2 convexes, point 2's for 1 (the third convex outgrows it),
  // point 0's too late (it has a list already), point 9's never used.
  mesh_structure m;
  size_type a[] = {0, 1, 2}, b[] = {1, 2, 3}, c[] = {2, 0, 4};
  m.add_convex(simplex_structure(2), a);
  m.reserve_convexes_of_point(1, 2);
  m.reserve_convexes_of_point(2, 1);
  m.reserve_convexes_of_point(0, 5);
  m.reserve_convexes_of_point(3, 0);
  m.add_convex(simplex_structure(2), b);
  m.add_convex(simplex_structure(2), c);
  EXPECT_EQ(m.convex_to_point(0), (std::vector<size_type>{0, 2}));
  EXPECT_EQ(m.convex_to_point(1), (std::vector<size_type>{0, 1}));
  EXPECT_EQ(m.convex_to_point(2), (std::vector<size_type>{0, 1, 2}));
  EXPECT_EQ(m.convex_to_point(3), (std::vector<size_type>{1}));
  m.reserve_convexes_of_point(9, 4);
  EXPECT_TRUE(m.convex_to_point(9).empty());
  EXPECT_EQ(m.nb_max_points(), 10u);
  m.sup_convex(1);
  EXPECT_EQ(m.convex_to_point(2), (std::vector<size_type>{0, 2}));
}

TEST(BgeotMeshStructure, RecordsHeldInPlaceOrInTheirRunSwitchWithTheirConvex) {
  // One slot refilled by convexes of 3, 6, 2, 4 and 1 points (held in the record or in a
  // run of the pool, in turn), room taken ahead for 5 and for 2, a copy, and a view of a
  // triangle that stays valid while thousands of convexes are added after it.
  mesh_structure m;
  size_type tri[] = {0, 1, 2}, six[] = {3, 4, 5, 6, 7, 8}, seg[] = {9, 10}, quad[] = {11, 12, 13, 14}, one[] = {15};
  m.add_convex(simplex_structure(2), tri);
  const index_view first = m.ind_points_of_convex(0);
  const std::vector<std::pair<pconvex_structure, std::vector<size_type>>> fills = {
      {simplex_structure(2, 2), {six, six + 6}}, {simplex_structure(1), {seg, seg + 2}},
      {parallelepiped_structure(2), {quad, quad + 4}}, {simplex_structure(0), {one, one + 1}},
      {simplex_structure(2), {tri, tri + 3}}};
  for (const auto &f : fills) {
    m.add_convex(f.first, f.second.begin(), 1);
    EXPECT_EQ(m.ind_points_of_convex(1), f.second);
    EXPECT_EQ(m.nb_points_of_convex(1), f.second.size());
    for (size_type p : f.second) EXPECT_EQ(m.convex_to_point(p).back(), 1u);
  }
  for (size_type k : {5u, 2u}) {
    m.sup_convex(1);
    m.reserve_points(1, k);
    std::vector<size_type> pts(k);
    for (size_type i = 0; i < k; ++i) pts[i] = 20 + i;
    m.add_convex_unlinked(k == 5 ? simplex_structure(4) : simplex_structure(1), pts.data(), k, 1);
    EXPECT_EQ(m.ind_points_of_convex(1), pts);
  }
  for (size_type k = 0; k < 5000; ++k) {
    size_type t[] = {100 + k, 101 + k, 102 + k};
    m.add_convex(simplex_structure(2), t);
  }
  EXPECT_EQ(first, (std::vector<size_type>{0, 1, 2}));
  const mesh_structure c(m);
  for (size_type ic : m.convex_index()) EXPECT_EQ(c.ind_points_of_convex(ic), m.ind_points_of_convex(ic));
  m.swap_points(0, 2);
  m.swap_convex_indices(0, 3);
  EXPECT_EQ(m.ind_points_of_convex(3), (std::vector<size_type>{2, 1, 0}));
  EXPECT_EQ(m.convex_to_point(2), (std::vector<size_type>{3}));
  EXPECT_EQ(c.ind_points_of_convex(0), (std::vector<size_type>{0, 1, 2}));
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

// The start is looked for among the convexes whose lower bound on their connectivity does
// not exceed the best count met: meshes where a bound that is too high would skip the right
// start (a segment inside a triangle, a convex repeating a point, a start far from the
// lowest bound) and a grid of simplices whose corners are reached last.
TEST(BgeotMeshStructure, CuthillMcKeeStartsFromTheLeastConnected) {
  std::vector<std::vector<std::vector<size_type>>> cases = {
      {{0, 1}, {0, 1, 2}},                          // the segment's lists hold the triangle twice
      {{0, 1, 2}, {3, 4}, {3, 4, 5}, {4, 4, 6}},    // a point repeated, in a second component
      {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4, 5}, {5, 6}, {6, 7}, {7, 8}},  // a tail of segments
  };
  {
    std::vector<std::vector<size_type>> grid;  // 6 x 5 cells of two triangles, corners last
    for (size_type j = 5; j-- > 0;)
      for (size_type i = 6; i-- > 0;) {
        const size_type k = j * 7 + i;
        grid.push_back({k, k + 1, k + 8});
        grid.push_back({k, k + 7, k + 8});
      }
    cases.push_back(grid);
  }
  {
    // Fans of 300 triangles about one point: every bound too large for a small counter.
    // The second fan's rim ends in a chain of segments, and a third fan stands apart.
    std::vector<std::vector<size_type>> fans;
    for (size_type f = 0; f < 3; ++f)
      for (size_type i = 0; i < 300; ++i) fans.push_back({1000 * f, 1000 * f + 1 + i, 1000 * f + 2 + i});
    for (size_type i = 0; i < 4; ++i) fans.push_back({1301 + i, 1302 + i});
    cases.push_back(fans);
  }
  for (size_type n = 4; n <= 8; ++n) {
    // Chains of simplices of n points, each sharing n - 1 points with the next (or n - 2
    // every third step), numbered from the middle out: the bounds divide by n.
    std::vector<std::vector<size_type>> chain;
    for (size_type k : {6u, 7u, 5u, 8u, 4u, 9u, 3u, 10u, 2u, 11u, 1u, 0u}) {
      std::vector<size_type> c;
      for (size_type l = 0; l < n; ++l) c.push_back(k + k / 3 + l);
      chain.push_back(c);
    }
    cases.push_back(chain);
  }
  for (std::size_t t = 0; t < cases.size(); ++t) {
    mesh_structure m;
    for (const auto &c : cases[t]) m.add_convex(simplex_structure(dim_type(c.size() - 1)), c.begin());
    std::vector<size_type> order;
    cuthill_mckee_on_convexes(m, order);
    EXPECT_EQ(order, cuthill_mckee_by_definition(m)) << "case " << t;
  }
}

namespace {

// A mesh structure beside a plain record per slot of what it should read: the structure
// handle and points of every slot (kept when the slot is freed) and whether it is valid.
struct tracked {
  struct slot {
    pconvex_structure cs;
    std::vector<size_type> pts;
    bool valid = false;
  };
  mesh_structure m;
  std::vector<slot> ref;

  slot &at(size_type i) {
    if (ref.size() <= i) ref.resize(i + 1);
    return ref[i];
  }
  size_type first_free() const {
    size_type i = 0;
    while (i < ref.size() && ref[i].valid) ++i;
    return i;
  }
  size_type add(const pconvex_structure &cs, std::vector<size_type> pts, size_type slot = mesh_structure::none) {
    const size_type s = m.add_convex(cs, pts.begin(), slot);
    EXPECT_EQ(s, slot == mesh_structure::none ? first_free() : slot);
    at(s) = {cs, pts, true};
    return s;
  }
  void sup(size_type i) {
    m.sup_convex(i);
    if (i < ref.size()) ref[i].valid = false;
  }
  void swap(size_type i, size_type j) {
    m.swap_convex_indices(i, j);
    if ((i < ref.size() && ref[i].valid) || (j < ref.size() && ref[j].valid)) std::swap(at(i), at(j));
  }
};

// Every slot, and some beyond, reads the handle, points and validity of the reference.
void expect_matches(const mesh_structure &m, const std::vector<tracked::slot> &ref, const std::string &when) {
  EXPECT_EQ(m.nb_convex(), size_type(std::count_if(ref.begin(), ref.end(), [](auto &s) { return s.valid; }))) << when;
  for (size_type ic = 0; ic < ref.size() + 600; ++ic) {
    const tracked::slot r = ic < ref.size() ? ref[ic] : tracked::slot();
    EXPECT_EQ(m.is_convex_valid(ic), r.valid) << when << ", convex " << ic;
    EXPECT_EQ(m.structure_of_convex(ic), r.cs) << when << ", convex " << ic;
    if (r.cs) {
      EXPECT_EQ(m.ind_points_of_convex(ic), r.pts) << when << ", convex " << ic;
    }
  }
}

} // namespace

// Triangles and quadrilaterals mixed: each step that adds, frees, refills or renumbers
// convexes leaves every slot with its own structure. A freed slot keeps its structure
// until it is filled again, as it keeps its points.
TEST(BgeotMeshStructure, MixedStructuresFollowTheirConvexes) {
  struct shapes {
    pconvex_structure tri, quad, seg, tri2;
  };
  const shapes sh = {simplex_structure(2), parallelepiped_structure(2), simplex_structure(1), simplex_structure(2, 2)};
  tracked t;
  for (size_type k = 0; k < 300; ++k) { // triangles, every third a quadrilateral
    if (k % 3 == 2) t.add(sh.quad, {k, k + 1, k + 2, k + 3});
    else t.add(sh.tri, {k, k + 1, k + 2});
  }
  expect_matches(t.m, t.ref, "initial");
  const struct {
    const char *what;
    void (*step)(tracked &, const shapes &);
  } steps[] = {
      {"a triangle and a quadrilateral removed",
       [](tracked &t, const shapes &) {
         t.sup(4);
         t.sup(5);
         t.sup(5); // twice: nothing more
       }},
      {"their slots refilled the other way round",
       [](tracked &t, const shapes &sh) {
         t.add(sh.quad, {500, 501, 502, 503}); // slot 4, a triangle's
         t.add(sh.tri, {504, 505, 506});       // slot 5, a quadrilateral's
       }},
      {"a third structure in a slot far beyond the others",
       [](tracked &t, const shapes &sh) { t.add(sh.tri2, {0, 1, 2, 3, 4, 5}, 700); }},
      {"valid convexes of different structures swapped",
       [](tracked &t, const shapes &) {
         t.swap(0, 2);
         t.swap(700, 1);
       }},
      {"valid convexes swapped with freed and never used slots",
       [](tracked &t, const shapes &) {
         t.sup(8);
         t.swap(8, 11);    // freed <-> valid: both records move
         t.swap(2, 650);   // valid <-> never used
         t.swap(640, 660); // neither used: nothing
       }},
      {"the triangles of the first hundred slots removed, segments in their slots",
       [](tracked &t, const shapes &sh) {
         for (size_type ic = 0; ic < 100; ++ic)
           if (t.ref[ic].valid && t.ref[ic].cs == sh.tri) t.sup(ic);
         for (size_type k = 0; k < 20; ++k) t.add(sh.seg, {900 + k, 901 + k});
       }},
      {"a convex found again, another structure on the same points added",
       [](tracked &t, const shapes &sh) {
         const std::vector<size_type> again = {502, 500, 503, 501}, more = {500, 501, 502};
         bool present = false;
         EXPECT_EQ(t.m.find_or_add_convex(sh.quad, again.begin(), &present), 4u);
         EXPECT_TRUE(present);
         const size_type s = t.first_free();
         EXPECT_EQ(t.m.find_or_add_convex(sh.tri, more.begin(), &present), s);
         EXPECT_FALSE(present);
         t.at(s) = {sh.tri, more, true};
       }},
      {"a convex stored unlinked in a freed slot, then linked",
       [](tracked &t, const shapes &sh) {
         const size_type s = t.first_free();
         const std::vector<size_type> p = {800, 801, 802, 803};
         t.m.add_convex_unlinked(sh.quad, p.data(), 4, s);
         t.at(s) = {sh.quad, p, true};
         std::vector<size_type> order;
         for (size_type ic : t.m.convex_index()) order.push_back(ic);
         t.m.relink_points(order);
         EXPECT_EQ(t.m.convex_to_point(800), ind_cv_ct{s});
       }},
  };
  for (const auto &s : steps) {
    s.step(t, sh);
    expect_matches(t.m, t.ref, s.what);
  }
  t.m.clear();
  t.ref.clear();
  expect_matches(t.m, t.ref, "cleared");
  t.add(sh.quad, {1, 2, 3, 4});
  expect_matches(t.m, t.ref, "reused after clear");
}

// Copies and moves carry each slot's structure, freed slots included, and stay apart
// from the original afterwards, whatever the number of distinct structures (a few, or
// more than a one-byte code per convex can tell apart).
TEST(BgeotMeshStructure, CopiesAndMovesKeepEachConvexStructure) {
  const size_type kinds_cases[] = {2, 300};
  for (size_type kinds : kinds_cases) {
    const std::string label = std::to_string(kinds) + " structures, ";
    // Placeholders of 2 .. kinds + 1 points: distinct structure objects.
    std::vector<pconvex_structure> cs;
    for (size_type k = 1; k <= kinds; ++k) cs.push_back(generic_dummy_structure(1, short_type(k + 1), 2));
    tracked t;
    size_type next_point = 0;
    auto points = [&](const pconvex_structure &s) {
      std::vector<size_type> p(s->nb_points());
      for (size_type &q : p) q = next_point++ % 1000;
      return p;
    };
    for (size_type k = 0; k < 2 * kinds + 50; ++k) {
      const pconvex_structure &s = cs[(7 * k) % kinds];
      t.add(s, points(s));
    }
    for (size_type ic = 3; ic < t.ref.size(); ic += 5) t.sup(ic);
    t.swap(0, t.ref.size() + 3);
    expect_matches(t.m, t.ref, label + "original");

    const std::vector<tracked::slot> snapshot = t.ref;
    mesh_structure copied(t.m);
    mesh_structure assigned;
    size_type old[] = {5, 6, 7};
    assigned.add_convex(simplex_structure(2), old, 900); // an earlier content, replaced
    assigned = t.m;
    mesh_structure self = t.m;
    const mesh_structure &alias = self;
    self = alias;
    mesh_structure source(t.m), moved(std::move(source));
    mesh_structure source2(t.m), move_assigned;
    move_assigned.add_convex(simplex_structure(2), old);
    move_assigned = std::move(source2);

    // The original changes afterwards: structures replaced, convexes renumbered, cleared.
    for (size_type ic = 0; ic < t.ref.size(); ic += 2)
      if (t.m.is_convex_valid(ic)) {
        t.sup(ic);
        t.add(cs[(ic + 1) % kinds], points(cs[(ic + 1) % kinds]), ic);
      }
    t.swap(1, 2);
    expect_matches(t.m, t.ref, label + "original changed");
    t.m.clear();

    expect_matches(copied, snapshot, label + "copy");
    expect_matches(assigned, snapshot, label + "copy assigned");
    expect_matches(self, snapshot, label + "assigned to itself");
    expect_matches(moved, snapshot, label + "moved");
    expect_matches(move_assigned, snapshot, label + "move assigned");
    // A copy's own changes stay its own.
    std::vector<tracked::slot> changed = snapshot;
    copied.swap_convex_indices(1, 4);
    std::swap(changed[1], changed[4]);
    expect_matches(copied, changed, label + "copy changed");
    expect_matches(assigned, snapshot, label + "other copy after the change");
  }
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
