// Slicer actions and stored slices checked against measures and polynomials.
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "space/velmor_mesh_fem.h"
#include "slice/velmor_mesh_slice.h"
#include "slice/velmor_streamline.h"
#include "core/bgeot_vector_ops.h"
#include "velmor_space_test_util.h"

using namespace velmor;
using bgeot_test::pt;

namespace {

// over_region: through the region of every convex, whose convexes the first action drops
// one by one, not in one pass over the mesh.
double sliced_area(const mesh &m, slicer_action &a, size_type nrefine, bool over_region = false) {
  mesh_slicer ms(m);
  ms.push_back_action(a);
  slicer_compute_area area;
  ms.push_back_action(area);
  if (over_region)
    ms.exec(nrefine, mesh_region(m.convex_index()));
  else
    ms.exec(nrefine);
  return area.area();
}

} // namespace

TEST(VolumeSlicers, MeasuresOfPlanarBallAndCylinderCuts) {
  mesh sq, cube;
  space_test::unit_mesh(sq, {3, 3});
  space_test::unit_mesh(cube, {2, 2, 2});
  const double pi = 4 * std::atan(1.0);
  struct row {
    const char *what;
    const mesh *m;
    std::function<slicer_action *()> make;
    size_type nrefine;
    double expected, tol;
  } rows[] = {
      {"x<=0.3 in", &sq, [] { return new slicer_half_space(pt({0.3, 0}), pt({1, 0}), slicer_volume::VOLIN); }, 1, 0.3,
       1e-12},
      {"x<=0.3 out", &sq, [] { return new slicer_half_space(pt({0.3, 0}), pt({1, 0}), slicer_volume::VOLOUT); }, 1,
       0.7, 1e-12},
      {"split keeps all", &sq,
       [] { return new slicer_half_space(pt({0.3, 0}), pt({1, 1}), slicer_volume::VOLSPLIT); }, 2, 1.0, 1e-12},
      {"boundary x=0.3 length", &sq,
       [] { return new slicer_half_space(pt({0.3, 0}), pt({1, 0}), slicer_volume::VOLBOUND); }, 1, 1.0, 1e-12},
      {"oblique boundary length", &sq,
       [] { return new slicer_half_space(pt({0.5, 0.5}), pt({1, 1}), slicer_volume::VOLBOUND); }, 1, std::sqrt(2.0),
       1e-12},
      // A plane x = const in 3-D measures its whole area, not the first coordinates' extent.
      {"cube cross section", &cube,
       [] { return new slicer_half_space(pt({0.37, 0, 0}), pt({1, 0, 0}), slicer_volume::VOLBOUND); }, 1, 1.0, 1e-12},
      {"cube oblique section", &cube,
       [] { return new slicer_half_space(pt({0.5, 0.5, 0.5}), pt({0, 1, 1}), slicer_volume::VOLBOUND); }, 1,
       std::sqrt(2.0), 1e-12},
      {"cube half volume", &cube,
       [] { return new slicer_half_space(pt({0.5, 0.5, 0.5}), pt({1, 1, 1}), slicer_volume::VOLIN); }, 2, 0.5,
       1e-12},
      {"ball in square", &sq, [] { return new slicer_sphere(pt({0.5, 0.5}), 0.4, slicer_volume::VOLIN); }, 8,
       pi * 0.16, 0.02 * pi * 0.16},
      {"ball complement", &sq, [] { return new slicer_sphere(pt({0.5, 0.5}), 0.4, slicer_volume::VOLOUT); }, 8,
       1 - pi * 0.16, 0.02 * pi * 0.16},
      {"circle length", &sq, [] { return new slicer_sphere(pt({0.5, 0.5}), 0.4, slicer_volume::VOLBOUND); }, 8,
       2 * pi * 0.4, 0.02 * 2 * pi * 0.4},
      {"cylinder through a cube", &cube,
       [] { return new slicer_cylinder(pt({0.5, 0.5, 0}), pt({0.5, 0.5, 1}), 0.3, slicer_volume::VOLIN); }, 6,
       pi * 0.09, 0.03 * pi * 0.09},
      {"cylinder on a 2-D mesh is a disc", &sq,
       [] { return new slicer_cylinder(pt({0.5, 0.5, 0}), pt({0.5, 0.5, 1}), 0.3, slicer_volume::VOLIN); }, 8,
       pi * 0.09, 0.02 * pi * 0.09},
  };
  for (const row &r : rows) {
    std::unique_ptr<slicer_action> a(r.make());
    const double area = sliced_area(*r.m, *a, r.nrefine);
    EXPECT_NEAR(area, r.expected, r.tol) << r.what;
    if (std::string(r.what).find("ball in") == 0) {
      EXPECT_LT(area, r.expected) << "inscribed polygons stay inside";
    }
  }
}

TEST(VolumeSlicers, RefusesDegenerateGeometryAndVectorIsovalues) {
  mesh sq;
  space_test::unit_mesh(sq, {1, 1});
  EXPECT_NE(bgeot_test::message_of([] { slicer_half_space(pt({0, 0}), pt({0, 0}), slicer_volume::VOLIN); }).find("normal"),
            std::string::npos);
  EXPECT_NE(bgeot_test::message_of([] { slicer_cylinder(pt({0, 0, 0}), pt({0, 0, 0}), 1, slicer_volume::VOLIN); }).find("axis"),
            std::string::npos);
  slicer_cylinder c2(pt({0, 0}), pt({0, 1}), 0.5, slicer_volume::VOLIN);
  EXPECT_NE(bgeot_test::message_of([&] { sliced_area(sq, c2, 1); }).find("dimensions mismatch"), std::string::npos);
  mesh_fem mf(sq, 2);
  mf.set_classical_element(1);
  mesh_slice_cv_dof_data d(mf, std::vector<double>(mf.nb_dof(), 0.0));
  EXPECT_NE(bgeot_test::message_of([&] { slicer_isovalues(d, 0, slicer_volume::VOLIN); }).find("vector field"), std::string::npos);
}

TEST(VolumeSlicers, IsovaluesOfALinearField) {
  mesh sq, other;
  space_test::unit_mesh(sq, {4, 4});
  space_test::unit_mesh(other, {4, 4});
  mesh_fem mf(sq);
  mf.set_classical_element(1);
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) U[d] = mf.point_of_dof(d)[0] + mf.point_of_dof(d)[1];
  mesh_slice_cv_dof_data data(mf, U);
  slicer_isovalues line(data, 0.9, slicer_volume::VOLBOUND), below(data, 0.5, slicer_volume::VOLIN);
  EXPECT_NEAR(sliced_area(sq, line, 1), 0.9 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(sliced_area(sq, below, 2), 0.125, 1e-9);
  // The field must belong to the mesh being sliced.
  EXPECT_NE(bgeot_test::message_of([&] { sliced_area(other, line, 1); }).find("sliced mesh"), std::string::npos);
}

// Convexes of changing kinds and orientations in a row (each one reuses the working set
// of the previous one) and elements of two degrees: the isovalue of a linear field is
// the plane of that field, and the cut points carry the field's value.
TEST(VolumeSlicers, IsovalueMatchesItsPlaneOverMixedElements) {
  mesh cube;
  space_test::unit_mesh(cube, {3, 3, 3});
  mesh_fem mf(cube);
  dal::bit_vector odd;
  for (size_type cv : cube.convex_index())
    if (cv % 2) odd.add(cv);
  mf.set_classical_element(1);
  mf.set_classical_element(odd, 2);
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) {
    const base_node p = mf.point_of_dof(d);
    U[d] = p[0] + 2 * p[1] + 3 * p[2];
  }
  mesh_slice_cv_dof_data data(mf, U);
  for (size_type nrefine : {1, 2}) {
    SCOPED_TRACE(nrefine);
    slicer_isovalues iso(data, 2.9, slicer_volume::VOLBOUND), below(data, 2.9, slicer_volume::VOLIN);
    slicer_half_space plane(pt({0, 0, 2.9 / 3}), pt({1, 2, 3}), slicer_volume::VOLBOUND),
        half(pt({0, 0, 2.9 / 3}), pt({1, 2, 3}), slicer_volume::VOLIN);
    EXPECT_NEAR(sliced_area(cube, iso, nrefine), sliced_area(cube, plane, nrefine), 1e-12);
    EXPECT_NEAR(sliced_area(cube, below, nrefine), sliced_area(cube, half, nrefine), 1e-12);
    stored_mesh_slice sl;
    sl.build(cube, iso, nrefine);
    ASSERT_GT(sl.nb_points(), 0u);
    std::vector<double> V(sl.nb_points());
    sl.interpolate_field(mf, U, V);
    for (double v : V) ASSERT_NEAR(v, 2.9, 1e-12);
  }
}

// Convexes away from the isovalue are decided from the field's coefficients alone; each
// orientation must keep what its half space keeps: whole convexes on the kept side
// (VOLIN, VOLOUT, VOLSPLIT), nothing but the cut for VOLBOUND, also when the isovalue runs
// through nodes, or along faces, where the coefficients touch it without crossing.
TEST(VolumeSlicers, IsovaluesKeepWhatTheirHalfSpaceKeeps) {
  mesh cube;
  space_test::unit_mesh(cube, {4, 4, 4});
  mesh_fem mf(cube);
  mf.set_classical_element(1);
  struct row {
    base_node n;
    double val;
  } rows[] = {{pt({1, 2, 3}), 2.9}, {pt({1, 2, 3}), 2.0} /* through nodes */, {pt({0, 0, 1}), 0.5} /* faces */};
  for (const row &r : rows) {
    std::vector<double> U(mf.nb_dof());
    for (size_type d = 0; d < U.size(); ++d) U[d] = bgeot::dot_product(r.n, mf.point_of_dof(d));
    mesh_slice_cv_dof_data data(mf, U);
    for (int orient : {slicer_volume::VOLIN, slicer_volume::VOLOUT, slicer_volume::VOLBOUND, slicer_volume::VOLSPLIT}) {
      SCOPED_TRACE(::testing::Message() << "val " << r.val << " orient " << orient);
      slicer_isovalues iso(data, r.val, orient), iso_one_by_one(data, r.val, orient);
      slicer_half_space half(r.n * (r.val / bgeot::vect_norm2_sqr(r.n)), r.n, orient);
      const double expected = sliced_area(cube, half, 1);
      EXPECT_GT(expected, 0.1);
      EXPECT_NEAR(sliced_area(cube, iso, 1), expected, 1e-12);
      EXPECT_NEAR(sliced_area(cube, iso_one_by_one, 1, true), expected, 1e-12);
    }
  }
}

// A half space that never drops a convex before building its working set.
class unskipped_half_space : public slicer_half_space {
public:
  using slicer_half_space::slicer_half_space;
  bool drops_convex(const mesh_slicer &) override { return false; }
  bool convexes_kept(const mesh_slicer &, std::vector<bool> &) override { return false; }
};

// The slice of a through the region of every convex of m: the convexes are then dropped
// one by one, not in one pass over the mesh.
void build_over_region(stored_mesh_slice &sl, const mesh &m, slicer_action &a, size_type nrefine) {
  sl.link_mesh(m);
  mesh_slicer ms(m);
  ms.push_back_action(a);
  slicer_build_stored_mesh_slice rec(sl);
  ms.push_back_action(rec);
  ms.exec(nrefine, mesh_region(m.convex_index()));
}

void expect_same_slice(const stored_mesh_slice &a, const stored_mesh_slice &b) {
  ASSERT_EQ(a.record_count(), b.record_count());
  ASSERT_EQ(a.nb_points(), b.nb_points());
  for (size_type i = 0; i < a.record_count(); ++i) {
    ASSERT_EQ(a.record_convex(i), b.record_convex(i));
    const slice_span<const slice_vertex> va = a.record_vertices(i), vb = b.record_vertices(i);
    ASSERT_EQ(va.size(), vb.size());
    for (size_type k = 0; k < va.size(); ++k) {
      EXPECT_TRUE(va[k].position == vb[k].position);
      EXPECT_TRUE(va[k].ref_position == vb[k].ref_position);
      EXPECT_EQ(va[k].face_bits, vb[k].face_bits);
    }
    const slice_span<const slice_cell> ca = a.record_cells(i), cb = b.record_cells(i);
    ASSERT_EQ(ca.size(), cb.size());
    for (size_type k = 0; k < ca.size(); ++k) EXPECT_EQ(ca[k].vertex_ids, cb[k].vertex_ids);
  }
}

// Convexes wholly on one side of the plane are decided from their vertices alone, in one
// pass over the mesh or convex by convex over a region; either slice must be the one built
// convex by convex without deciding, for each orientation, with the plane oblique, through
// nodes, along faces, far from the origin, on convexes whose transformation is not affine
// (never decided early), and on a mesh of two transformations.
TEST(VolumeSlicers, HalfSpaceSkipsConvexesAwayFromItsPlaneWithoutChangingTheSlice) {
  mesh cube, far, sq2, mixed;
  space_test::unit_mesh(cube, {4, 4, 4});
  space_test::unit_mesh(far, {3, 3, 3});
  far.points().translation(pt({1e6, -2e6, 3e6}));
  regular_unit_mesh(sq2, {4, 4}, bgeot::simplex_geotrans(2, 2));
  space_test::unit_mesh(mixed, {4, 4});
  mixed.add_convex_by_points(bgeot::parallelepiped_geotrans(2, 1),
                             std::vector<base_node>{pt({1, 0}), pt({2, 0}), pt({1, 1}), pt({2, 1})});
  ASSERT_EQ(mixed.nb_distinct_transformations(), 2u);
  struct row {
    const char *what;
    const mesh *m;
    base_node x0, n;
  } rows[] = {
      {"oblique", &cube, pt({0.5, 0.41, 0.37}), pt({1, 2, 3})},
      {"through nodes", &cube, pt({0.5, 0.5, 0.5}), pt({1, 1, 1})},
      {"along faces", &cube, pt({0, 0, 0.5}), pt({0, 0, 1})},
      {"far from the origin", &far, pt({1e6 + 0.3, -2e6 + 0.5, 3e6 + 0.6}), pt({1, -1, 2})},
      {"degree-two triangles", &sq2, pt({0.5, 0.3}), pt({1, 2})},
      {"two transformations", &mixed, pt({0.7, 0.3}), pt({1, 0.2})},
      {"two transformations, through the square", &mixed, pt({1.5, 0.3}), pt({1, 0.2})},
  };
  for (const row &r : rows)
    for (int orient : {slicer_volume::VOLIN, slicer_volume::VOLOUT, slicer_volume::VOLBOUND, slicer_volume::VOLSPLIT})
      for (size_type nrefine : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << r.what << " orient " << orient << " nrefine " << nrefine);
        slicer_half_space skipping(r.x0, r.n, orient), skipping_one_by_one(r.x0, r.n, orient);
        unskipped_half_space whole(r.x0, r.n, orient);
        stored_mesh_slice a, b, c;
        a.build(*r.m, skipping, nrefine);
        b.build(*r.m, whole, nrefine);
        build_over_region(c, *r.m, skipping_one_by_one, nrefine);
        EXPECT_GT(b.nb_points(), 0u);
        expect_same_slice(a, b);
        expect_same_slice(c, b);
      }
}

// An isovalue that never drops a convex before building its working set.
class unskipped_isovalues : public slicer_isovalues {
public:
  using slicer_isovalues::slicer_isovalues;
  bool drops_convex(const mesh_slicer &) override { return false; }
  bool convexes_kept(const mesh_slicer &, std::vector<bool> &) override { return false; }
};

// The isovalue decides a convex from its coefficients only where its element is of degree
// one on a simplex, asking each convex's element when the space holds more than one, and
// drops the convexes without one: the slice must be the one built without deciding, in one
// pass or not, on a space of half the mesh, and on one of degree two but on a convex far
// from a small sphere of a quadratic field inside a convex of degree two, whose
// coefficients all lie above the isovalue.
TEST(VolumeSlicers, IsovaluesDecideConvexesOnlyWhereTheirElementAllows) {
  mesh cube;
  space_test::unit_mesh(cube, {2, 2, 2});
  const base_node c = pt({0.3, 0.2, 0.15});
  dal::bit_vector odd, far;
  for (size_type cv : cube.convex_index()) {
    if (cv % 2) odd.add(cv);
    bool away = true;
    for (const base_node &p : cube.points_of_convex(cv)) away = away && p[0] > 0.4;
    if (away) far.add(cv);
  }
  ASSERT_GT(far.card(), 0u);
  mesh_fem mixed(cube), half(cube);
  mixed.set_classical_element(2);
  mixed.set_classical_element(far, 1);
  half.set_classical_element(odd, 1);
  struct row {
    const char *what;
    const mesh_fem *mf;
    std::function<double(const base_node &)> f;
    double val;
    size_type nrefine;
  } rows[] = {
      {"half the mesh", &half, [](const base_node &x) { return x[0] + 2 * x[1] + 3 * x[2]; }, 2.9, 1},
      {"degrees one and two", &mixed, [&](const base_node &x) { return bgeot::vect_dist2_sqr(x, c); }, 0.004, 8},
  };
  for (const row &r : rows) {
    std::vector<double> U(r.mf->nb_dof());
    for (size_type d = 0; d < U.size(); ++d) U[d] = r.f(r.mf->point_of_dof(d));
    mesh_slice_cv_dof_data data(*r.mf, U);
    for (int orient : {slicer_volume::VOLIN, slicer_volume::VOLOUT, slicer_volume::VOLBOUND, slicer_volume::VOLSPLIT}) {
      SCOPED_TRACE(::testing::Message() << r.what << " orient " << orient);
      slicer_isovalues skipping(data, r.val, orient), skipping_one_by_one(data, r.val, orient);
      unskipped_isovalues whole(data, r.val, orient);
      stored_mesh_slice a, b, d;
      a.build(cube, skipping, r.nrefine);
      b.build(cube, whole, r.nrefine);
      build_over_region(d, cube, skipping_one_by_one, r.nrefine);
      EXPECT_GT(b.nb_points(), 0u);
      expect_same_slice(a, b);
      expect_same_slice(d, b);
    }
  }
}

// The sides of the points are worked out once per run: an action used again after its
// mesh moved, or on another mesh with fewer points, must slice as a new one does, and a
// plane that misses the mesh still leaves a slice linked to it.
TEST(VolumeSlicers, HalfSpaceReusedAcrossRunsSeesTheMeshAsItIs) {
  mesh cube, small;
  space_test::unit_mesh(cube, {4, 4, 4});
  space_test::unit_mesh(small, {2, 2, 2});
  slicer_half_space reused(pt({0.5, 0.41, 0.37}), pt({1, 2, 3}), slicer_volume::VOLBOUND);
  auto same_as_new = [&](const mesh &m) {
    slicer_half_space fresh(pt({0.5, 0.41, 0.37}), pt({1, 2, 3}), slicer_volume::VOLBOUND);
    stored_mesh_slice a, b;
    a.build(m, reused, 1);
    b.build(m, fresh, 1);
    EXPECT_GT(b.nb_points(), 0u);
    expect_same_slice(a, b);
  };
  same_as_new(cube);
  cube.points().translation(pt({0.3, 0, 0})); // other convexes now meet the plane
  same_as_new(cube);
  same_as_new(small);

  // The same degree-one triangles with three coordinates, where the plane cuts them, then
  // with two, where the plane's three are refused as by a new action.
  mesh surface, square;
  surface.add_triangle(surface.add_point(pt({0, 0, 0})), surface.add_point(pt({1, 0, 0})),
                       surface.add_point(pt({0, 1, 1})));
  space_test::unit_mesh(square, {2, 2});
  ASSERT_EQ(surface.trans_of_convex(0), square.trans_of_convex(0));
  slicer_half_space plane(pt({0.2, 0.2, 0.2}), pt({1, 0, 0}), slicer_volume::VOLBOUND);
  EXPECT_NEAR(sliced_area(surface, plane, 1), std::sqrt(2.0) * 0.8, 1e-12);
  for (slicer_half_space *a : {&plane, &reused}) {
    stored_mesh_slice sl;
    EXPECT_NE(bgeot_test::message_of([&] { sl.build(square, *a, 1); }).find("dimensions mismatch"), std::string::npos);
  }

  slicer_half_space away(pt({5, 0, 0}), pt({1, 0, 0}), slicer_volume::VOLBOUND);
  stored_mesh_slice none;
  none.build(small, away, 1);
  EXPECT_EQ(none.nb_points(), 0u);
  ASSERT_TRUE(none.has_mesh());
  EXPECT_EQ(&none.linked_mesh(), &small);
  EXPECT_EQ(none.dim(), 3u);
}

// Records the (convex, face) items the slicer visits.
class visit_log : public slicer_action {
public:
  std::vector<std::pair<size_type, size_type>> seen;
  void exec(mesh_slicer &ms) override { seen.emplace_back(ms.cv, ms.face); }
};

// A region is walked convex by convex in increasing number, the whole convex before its
// faces; the whole mesh is walked along its convex index, holes left out.
TEST(MeshSlicer, VisitsRegionItemsAndTheConvexIndexInOrder) {
  mesh sq;
  space_test::unit_mesh(sq, {2, 2});
  const size_type whole = mesh_slicer::whole_convex;
  mesh_region r;
  r.add(3, 2);
  r.add(3);
  r.add(0, 1);
  r.add(3, 0);
  r.add(5);
  visit_log log;
  mesh_slicer ms(sq);
  ms.push_back_action(log);
  ms.exec(1, r);
  const std::vector<std::pair<size_type, size_type>> expected{{0, 1}, {3, whole}, {3, 0}, {3, 2}, {5, whole}};
  EXPECT_EQ(log.seen, expected);

  sq.sup_convex(2);
  sq.sup_convex(6);
  visit_log all;
  mesh_slicer ms2(sq);
  ms2.push_back_action(all);
  ms2.exec(1);
  std::vector<std::pair<size_type, size_type>> every;
  for (size_type cv : {0, 1, 3, 4, 5, 7}) every.emplace_back(cv, whole);
  EXPECT_EQ(all.seen, every);
}

// Vertex numbers held inline up to four (a tetrahedron) and on the heap past that, as a
// cell made by hand may have: copies, moves and assignments keep them whichever way they
// are held.
TEST(MeshSlicer, CellVertexNumbersInlineAndOnTheHeap) {
  for (size_type n : {0, 3, 4, 5, 9}) {
    SCOPED_TRACE(n);
    cell_vertex_ids a;
    std::vector<size_type> want;
    for (size_type i = 0; i < n; ++i) {
      a.push_back(10 * i + 1);
      want.push_back(10 * i + 1);
    }
    const auto same = [&](const cell_vertex_ids &c) {
      return std::vector<size_type>(c.begin(), c.end()) == want;
    };
    EXPECT_TRUE(same(a));
    cell_vertex_ids b(a), c(std::move(b)), d = {7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(same(c));
    EXPECT_EQ(a, c);
    d = c;
    EXPECT_TRUE(same(d));
    const cell_vertex_ids &alias = d;
    d = alias;
    EXPECT_TRUE(same(d));
    cell_vertex_ids e = {1, 2};
    e = std::move(d);
    EXPECT_TRUE(same(e));
    e = {5, 6, 7, 8, 9};
    EXPECT_EQ(e.size(), 5u);
    EXPECT_EQ(e.back(), 9u);
    EXPECT_NE(e, a);
    std::vector<slice_cell> grown(3);
    for (slice_cell &s : grown) s.vertex_ids = a;
    grown.resize(40); // moved on reallocation
    EXPECT_TRUE(same(grown[2].vertex_ids));
  }

}

// Pieces of convexes recorded in any order: each convex keeps one record, found again when
// a later piece of it comes, before and after the convex numbers stop increasing.
TEST(StoredSlice, FindsTheRecordOfAConvexInAnyOrder) {
  mesh sq;
  space_test::unit_mesh(sq, {2, 2});
  const bgeot::pconvex_ref cvr = sq.trans_of_convex(0)->convex_ref();
  stored_mesh_slice sl;
  sl.link_mesh(sq);
  dal::bit_vector kept;
  kept.add(0);
  auto piece = [&](size_type cv, double x) {
    std::vector<slice_vertex> v{slice_vertex(pt({x, 0}), pt({0, 0}), 0)};
    std::vector<slice_cell> c(1);
    c[0].vertex_ids = {0};
    sl.add_convex_piece(cv, cvr, 3, kept, false, v, c);
  };
  piece(1, 0.1);
  piece(4, 0.2);
  piece(4, 0.3); // the last record again
  piece(6, 0.4);
  piece(1, 0.5); // an earlier record, still in order
  EXPECT_EQ(sl.record_count(), 3u);
  EXPECT_EQ(sl.record_of_convex(4), 1u);
  EXPECT_EQ(sl.record_of_convex(5), stored_mesh_slice::unset);
  piece(3, 0.6); // out of order from here on
  piece(4, 0.7);
  piece(0, 0.8);
  piece(3, 0.9);
  const std::vector<size_type> convexes{1, 4, 6, 3, 0}, sizes{2, 3, 1, 2, 1};
  ASSERT_EQ(sl.record_count(), convexes.size());
  for (size_type r = 0; r < convexes.size(); ++r) {
    EXPECT_EQ(sl.record_convex(r), convexes[r]);
    EXPECT_EQ(sl.record_of_convex(convexes[r]), r);
    EXPECT_EQ(sl.record_vertices(r).size(), sizes[r]);
    EXPECT_EQ(sl.record_cells(r).size(), sizes[r]);
  }
  EXPECT_EQ(sl.record_of_convex(2), stored_mesh_slice::unset);
  EXPECT_EQ(sl.record_of_convex(99), stored_mesh_slice::unset);
  EXPECT_EQ(sl.nb_points(), 9u);
  EXPECT_EQ(sl.record_vertices(1)[2].position[0], 0.7);
  // The records growing in turn, far past the first chunks of the slice's storage: a
  // record that moves keeps every vertex and cell in its order.
  std::vector<std::vector<double>> xs{{0.1, 0.5}, {0.2, 0.3, 0.7}, {0.4}, {0.6, 0.9}, {0.8}};
  for (int k = 0; k < 300; ++k) {
    const size_type r = size_type(k * 7 % 5);
    piece(convexes[r], 1.0 + k);
    xs[r].push_back(1.0 + k);
  }
  for (size_type r = 0; r < convexes.size(); ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(sl.record_vertices(r).size(), xs[r].size());
    ASSERT_EQ(sl.record_cells(r).size(), xs[r].size());
    for (size_type i = 0; i < xs[r].size(); ++i) {
      EXPECT_EQ(sl.record_vertices(r)[i].position[0], xs[r][i]);
      EXPECT_EQ(sl.record_cells(r)[i].vertex_ids, cell_vertex_ids({i}));
    }
  }
  EXPECT_EQ(sl.nb_points(), 309u);
  EXPECT_NE(bgeot_test::message_of([&] { piece(8, 1.0); }).find("internal error"), std::string::npos);
}

// A quadratic field can dip below the isovalue between nodes whose values all lie above
// it: u = (x - 0.2)(x - 0.3) is positive at x = 0, 0.5 and 1 and negative on (0.2, 0.3).
// Refined four times, the triangle has nodes at x = 0.25 and its linear pieces vanish at
// x = 0.24 and 0.26, two segments of lengths 0.76 and 0.74; refined twice, no node sees
// the dip.
TEST(VolumeSlicers, IsovalueOfAQuadraticCrossesBetweenNodes) {
  mesh tri;
  tri.add_convex_by_points(bgeot::simplex_geotrans(2, 1), std::vector<base_node>{pt({0, 0}), pt({1, 0}), pt({0, 1})});
  mesh_fem mf(tri);
  mf.set_classical_element(2);
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) {
    const double x = mf.point_of_dof(d)[0];
    U[d] = (x - 0.2) * (x - 0.3);
    EXPECT_GT(U[d], 0.0);
  }
  mesh_slice_cv_dof_data data(mf, U);
  slicer_isovalues iso(data, 0.0, slicer_volume::VOLBOUND), below(data, 0.0, slicer_volume::VOLIN);
  EXPECT_NEAR(sliced_area(tri, iso, 4), 1.5, 1e-12);
  EXPECT_NEAR(sliced_area(tri, below, 4), 0.5 * (0.76 * 0.76 - 0.74 * 0.74), 1e-12);
  EXPECT_NEAR(sliced_area(tri, iso, 2), 0.0, 1e-15);
}

// Convexes without an element of the field have no value there: they are outside for
// every orientation, and only VOLSPLIT keeps them.
TEST(VolumeSlicers, IsovaluesOutsideTheFieldsConvexes) {
  mesh sq;
  space_test::unit_mesh(sq, {4, 4});
  mesh_fem mf(sq);
  dal::bit_vector half;
  double defined = 0;
  for (size_type cv : sq.convex_index())
    if (cv % 2 == 0) {
      half.add(cv);
      defined += 1.0 / 32;
    }
  mf.set_classical_element(half, 1);
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) U[d] = mf.point_of_dof(d)[0];
  mesh_slice_cv_dof_data data(mf, U);
  slicer_isovalues in(data, 0.3, slicer_volume::VOLIN), out(data, 0.3, slicer_volume::VOLOUT),
      split(data, 0.3, slicer_volume::VOLSPLIT);
  const double a_in = sliced_area(sq, in, 1), a_out = sliced_area(sq, out, 1);
  EXPECT_GT(a_in, 0.05);
  EXPECT_GT(a_out, 0.3);
  EXPECT_NEAR(a_in + a_out, defined, 1e-12);
  EXPECT_NEAR(sliced_area(sq, split, 1), 1.0, 1e-12);
}

// Quadrangles and triangles, one of them clockwise, sliced one after the other: every
// vertex of a cut lies on the cut line, with the reference point of its position.
TEST(VolumeSlicers, CutsOfMixedConvexesKeepPositionsAndReferencePoints) {
  mesh m;
  const pgeometric_trans quad = bgeot::parallelepiped_geotrans(2, 1), tri = bgeot::simplex_geotrans(2, 1);
  m.add_convex_by_points(quad, std::vector<base_node>{pt({0, 0}), pt({0.5, 0}), pt({0, 0.5}), pt({0.5, 0.5})});
  m.add_convex_by_points(tri, std::vector<base_node>{pt({0.5, 0}), pt({1, 0}), pt({1, 0.5})});
  m.add_convex_by_points(tri, std::vector<base_node>{pt({0.5, 0}), pt({0.5, 0.5}), pt({1, 0.5})}); // clockwise
  m.add_convex_by_points(quad, std::vector<base_node>{pt({0, 0.5}), pt({0.5, 0.5}), pt({0, 1}), pt({0.5, 1})});
  m.add_convex_by_points(tri, std::vector<base_node>{pt({0.5, 0.5}), pt({1, 0.5}), pt({1, 1})});
  m.add_convex_by_points(tri, std::vector<base_node>{pt({0.5, 0.5}), pt({1, 1}), pt({0.5, 1})});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) U[d] = mf.point_of_dof(d)[0] + 10 * mf.point_of_dof(d)[1];
  for (size_type nrefine : {1, 3}) {
    SCOPED_TRACE(nrefine);
    slicer_none none;
    slicer_half_space left(pt({0.3, 0}), pt({1, 0}), slicer_volume::VOLIN);
    slicer_half_space line(pt({0, 0.15}), pt({-0.6, 1}), slicer_volume::VOLBOUND);
    EXPECT_NEAR(sliced_area(m, none, nrefine), 1.0, 1e-12);
    EXPECT_NEAR(sliced_area(m, left, nrefine), 0.3, 1e-12);
    EXPECT_NEAR(sliced_area(m, line, nrefine), std::sqrt(1.36), 1e-12);
    stored_mesh_slice sl;
    sl.build(m, line, nrefine);
    std::vector<double> V(sl.nb_points());
    sl.interpolate_field(mf, U, V);
    size_type k = 0;
    for (size_type r = 0; r < sl.record_count(); ++r)
      for (const slice_vertex &v : sl.record_vertices(r)) {
        EXPECT_NEAR(v.position[1], 0.15 + 0.6 * v.position[0], 1e-12);
        EXPECT_NEAR(V[k++], v.position[0] + 10 * v.position[1], 1e-12);
      }
  }
}

TEST(SlicerActions, BoundaryExplodeUnionComplementAndPoints) {
  mesh sq, cube;
  space_test::unit_mesh(sq, {2, 2});
  space_test::unit_mesh(cube, {2, 2, 2});
  mesh_region outer_sq, outer_cube;
  outer_faces_of_mesh(sq, mesh_region::all_convexes(), outer_sq);
  outer_faces_of_mesh(cube, mesh_region::all_convexes(), outer_cube);
  slicer_none none;
  slicer_boundary bsq(sq, &none, outer_sq), bcube(cube, &none, outer_cube);
  EXPECT_NEAR(sliced_area(sq, bsq, 3), 4.0, 1e-12);
  EXPECT_NEAR(sliced_area(cube, bcube, 2), 6.0, 1e-12);
  // The cut plane and the outer faces on the kept side: 0.5 + 0.5 + 4 * 0.5 ... of the half cube.
  slicer_half_space half(pt({0.5, 0, 0}), pt({1, 0, 0}), slicer_volume::VOLIN);
  slicer_boundary bhalf(cube, &half, outer_cube);
  EXPECT_NEAR(sliced_area(cube, bhalf, 1), 1 + 1 + 4 * 0.5, 1e-12);

  slicer_half_space left(pt({0.5, 0}), pt({1, 0}), slicer_volume::VOLIN),
      right(pt({0.5, 0}), pt({-1, 0}), slicer_volume::VOLIN), low(pt({0, 0.25}), pt({0, 1}), slicer_volume::VOLIN);
  slicer_union both(left, right);
  EXPECT_NEAR(sliced_area(sq, both, 1), 1.0, 1e-12);
  slicer_complementary notleft(left);
  EXPECT_NEAR(sliced_area(sq, notleft, 1), 0.5, 1e-12);
  slicer_intersect diff(low, notleft);
  EXPECT_NEAR(sliced_area(sq, diff, 1), 0.125, 1e-12);

  slicer_explode same(1.0), shrink(0.5);
  EXPECT_NEAR(sliced_area(sq, same, 2), 1.0, 1e-12);
  EXPECT_NEAR(sliced_area(sq, shrink, 2), 0.25, 1e-12);
  // Exploded tetrahedra show only the triangles on their convex's faces: refining adds
  // inner triangles that must not show, so the surface does not grow.
  const double surf1 = sliced_area(cube, same, 1);
  EXPECT_NEAR(sliced_area(cube, same, 3), surf1, 1e-12);
  EXPECT_GT(surf1, 6.0);

  // Points: one point simplex per convex that holds the point (a point on a shared edge
  // counts in each convex).
  mesh_slicer ms(sq);
  slicer_compute_area count;
  ms.push_back_action(count);
  ms.exec(std::vector<base_node>{pt({0.3, 0.1}), pt({0.5, 0.2}), pt({7, 7})});
  EXPECT_DOUBLE_EQ(count.area(), 3.0);
}

TEST(SlicerActions, DeformationMovesTheCutGeometry) {
  mesh sq;
  space_test::unit_mesh(sq, {2, 2});
  mesh_fem mf(sq, 2);
  mf.set_classical_element(1);
  std::vector<double> U(mf.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) U[d] = mf.point_of_dof(d)[d % 2]; // u(x) = x: doubles the square
  mesh_slice_cv_dof_data data(mf, U);
  slicer_apply_deformation def(data);
  EXPECT_NEAR(sliced_area(sq, def, 1), 4.0, 1e-12);
  mesh_fem scalar(sq);
  scalar.set_classical_element(1);
  mesh_slice_cv_dof_data bad(scalar, std::vector<double>(scalar.nb_dof(), 0.0));
  EXPECT_NE(bgeot_test::message_of([&] { slicer_apply_deformation d2(bad); }).find("wrong Q(=1) dimension"), std::string::npos);
}

TEST(StoredSlice, RecordsMergedPointsEdgesAndInterpolation) {
  mesh cube;
  space_test::unit_mesh(cube, {2, 2, 2});
  stored_mesh_slice sl;
  EXPECT_EQ(sl.dim(), size_type(-1));
  slicer_none none;
  sl.build(cube, none, 2);
  EXPECT_EQ(sl.dim(), 3u);
  EXPECT_EQ(sl.record_count(), cube.nb_convex());
  EXPECT_EQ(sl.nb_points(), cube.nb_convex() * 10u); // each tetrahedron refined twice: 10 nodes
  EXPECT_EQ(sl.simplex_count(3), cube.nb_convex() * 8u);
  sl.merge_coincident_vertices();
  EXPECT_EQ(sl.merged_point_count(), 125u); // the 5^3 lattice of the refined cube
  std::vector<size_type> e;
  dal::bit_vector se;
  sl.collect_edges(e, se, true);
  EXPECT_EQ(se.card(), 0u);
  EXPECT_GT(e.size(), 0u);

  // Fields of the space's degree are exact at the slice points.
  mesh_fem mf(cube);
  mf.set_classical_element(2);
  auto f = [](const base_node &x) { return x[0] * x[1] - 2 * x[2] * x[2] + 1; };
  std::vector<double> U(mf.nb_dof()), V(sl.nb_points());
  for (size_type d = 0; d < U.size(); ++d) U[d] = f(mf.point_of_dof(d));
  sl.interpolate_field(mf, U, V);
  size_type i = 0;
  for (size_type r = 0; r < sl.record_count(); ++r)
    for (const slice_vertex &v : sl.record_vertices(r)) EXPECT_NEAR(V[i++], f(v.position), 1e-12);
  std::vector<double> big(sl.nb_points() + 1), small(sl.nb_points() - 1);
  EXPECT_NE(bgeot_test::message_of([&] { sl.interpolate_field(mf, U, big); }).find("bad dimensions"), std::string::npos);
  EXPECT_NE(bgeot_test::message_of([&] { sl.interpolate_field(mf, U, small); }).find("sub vector too large"), std::string::npos);
  mesh_fem empty(cube);
  EXPECT_NE(bgeot_test::message_of([&] { sl.interpolate_field(empty, std::vector<double>(), V); }).find("dimensions mismatch"),
            std::string::npos);
  EXPECT_NE(bgeot_test::message_of([&] { slicer_build_stored_mesh_slice rec(sl); }).find("already contains data"),
            std::string::npos);
}

TEST(StoredSlice, PlaneCutEdgesAndReslicing) {
  mesh cube; // one tetrahedron, cut between two pairs of vertices into a rectangle
  for (const auto &p : {pt({0, 0, 0}), pt({1, 0, 0}), pt({0, 1, 0}), pt({0, 0, 1})}) cube.add_point(p);
  cube.add_tetrahedron(0, 1, 2, 3);
  stored_mesh_slice sl;
  slicer_half_space plane(pt({0.25, 0.25, 0}), pt({1, 1, 0}), slicer_volume::VOLBOUND);
  sl.build(cube, plane, 1);
  EXPECT_EQ(sl.simplex_count(2) > 0, true);
  std::vector<size_type> e;
  dal::bit_vector se;
  sl.collect_edges(e, se, true);
  // The cut square's four sides are slice edges, the diagonals that triangulate it are not edges.
  EXPECT_EQ(se.card(), 4u);
  EXPECT_EQ(e.size() / 2, 4u);

  // Re-slicing: the rectangle cut along z = 0.25 gives a segment of length sqrt(1/2).
  mesh_slicer ms(cube);
  slicer_half_space second(pt({0, 0, 0.25}), pt({0, 0, 1}), slicer_volume::VOLBOUND);
  slicer_compute_area area;
  ms.push_back_action(second);
  ms.push_back_action(area);
  ms.exec(sl);
  EXPECT_NEAR(area.area(), std::sqrt(0.5), 1e-12);
  // The re-slice marks its cut with a new slice face, not the one of the first cut: the
  // ends of the segment lie on both cuts and carry both bits.
  stored_mesh_slice again;
  {
    mesh_slicer ms2(cube);
    slicer_build_stored_mesh_slice rec(again);
    ms2.push_back_action(second);
    ms2.push_back_action(rec);
    ms2.exec(sl);
  }
  ASSERT_EQ(again.record_count(), 1u);
  EXPECT_EQ(again.record(0).face_count, 6u);
  for (const slice_vertex &v : again.record_vertices(0)) EXPECT_EQ(v.face_bits & 0x30u, 0x30u);
  mesh other;
  space_test::unit_mesh(other, {1, 1, 1});
  mesh_slicer wrong(other);
  EXPECT_NE(bgeot_test::message_of([&] { wrong.exec(sl); }).find("wrong mesh"), std::string::npos);
}

TEST(SliceFile, ReadsBlocksAndRejectsBadFiles) {
  mesh sq;
  space_test::unit_mesh(sq, {1, 1});
  const std::string block = "CONVEX 0 3 0 3 1\n0 0 ; 0 0 ; 3\n1 0 ; 1 0 ; 5\n0 1 ; 0 1 ; 6\n3 : 0 1 2\n";
  {
    stored_mesh_slice sl;
    std::istringstream in("junk\nBEGIN MESH_SLICE\n% a comment\ndim 2\n" + block + "end\n");
    sl.read_from_stream(in, sq);
    EXPECT_EQ(sl.nb_points(), 3u);
    EXPECT_EQ(sl.simplex_count(2), 1u);
    EXPECT_EQ(sl.record_vertices(0)[2].face_bits, 6u);
    std::istringstream again("BEGIN MESH_SLICE\n" + block + "END\n");
    EXPECT_NE(bgeot_test::message_of([&] { sl.read_from_stream(again, sq); }).find("already holds"), std::string::npos);
  }
  struct row {
    std::string text, message;
  } rows[] = {
      {block + "END", "Unexpected end of stream (missing BEGIN MESH_SLICE/END MESH_SLICE ?)"},
      {"BEGIN MESH_SLICE\n" + block, "Unexpected end of stream"},
      {"BEGIN MESH_SLICE\nfoo\n", "Unexpected token 'FOO'"},
      {"BEGIN MESH_SLICE\nCONVEX 9 3 0 1 1\n", "Convex 9 does not exist"},
      {"BEGIN MESH_SLICE\nCONVEX -1 3 0 1 1\n", "Convex 4294967295 does not exist"},
      {"BEGIN MESH_SLICE\nDIM 0\n", "dimension must be 1, 2 or 3"},
      {"BEGIN MESH_SLICE\nDIM 4\n", "dimension must be 1, 2 or 3"},
      {"BEGIN MESH_SLICE\nCONVEX 0 3 0 1 1\n0 x ; 0 0 ; 0\n1 : 0\nEND", "cannot read a coordinate"},
      {"BEGIN MESH_SLICE\nCONVEX 0 3 0 1 1\n0 0 0 0 ; 0\n1 : 0\nEND", "expected token ';' not found"},
      {"BEGIN MESH_SLICE\nCONVEX 0 3 0 1 1\n0 0 ; 0 0 ; 0\n4 : 0 0 0 0\nEND", "invalid simplex.."},
      {"BEGIN MESH_SLICE\nCONVEX 0 3 0 1 1\n0 0 ; 0 0 ; 0\n0 :\nEND", "a cell without vertices"},
      {"BEGIN MESH_SLICE\nCONVEX 0 3 0 1 1\n0 0 ; 0 0 ; 0\n1 : 1\nEND", "vertex id 1 of convex 0 is not below 1"},
      // A huge vertex count is not trusted for sizing: the read fails at the first missing number.
      {"BEGIN MESH_SLICE\nCONVEX 0 3 0 4000000000 1\n0 0 ; 0 0 ; 0\nEND", "cannot read a coordinate"},
  };
  for (const row &r : rows) {
    stored_mesh_slice sl;
    std::istringstream in(r.text);
    EXPECT_NE(bgeot_test::message_of([&] { sl.read_from_stream(in, sq); }).find(r.message), std::string::npos) << r.text;
    // Only a stream that ends early keeps the complete blocks before the end.
    if (r.message != "Unexpected end of stream") {
      EXPECT_EQ(sl.nb_points(), 0u) << r.text;
    }
  }
}

namespace {
// The summed length of a streamline slice, and whether every point satisfies pred.
double streamline_length(const stored_mesh_slice &sl) {
  mesh_slicer ms(sl.linked_mesh());
  slicer_compute_area a;
  ms.push_back_action(a);
  ms.exec(sl);
  return a.area();
}
} // namespace

TEST(Streamlines, FollowTheFieldToTheBoundary) {
  mesh sq;
  space_test::unit_mesh(sq, {4, 4});
  mesh_fem mf(sq, 2);
  mf.set_classical_element(1);
  auto field = [&](std::function<base_node(const base_node &)> f) {
    std::vector<double> U(mf.nb_dof());
    for (size_type d = 0; d < U.size(); ++d) U[d] = f(mf.point_of_dof(d))[mf.component_of_dof(d)];
    return mesh_slice_cv_dof_data(mf, U);
  };
  // A uniform field: from (0.6, 0.3) the line runs from x = 0 to x = 1 at y = 0.3.
  mesh_slice_cv_dof_data flow = field([](const base_node &) { return pt({2, 0}); });
  mesh_slice_streamline sl;
  sl.build(flow, {pt({0.6, 0.3})});
  EXPECT_NEAR(streamline_length(sl), 1.0, 1e-6);
  double xmin = 1, xmax = 0;
  for (size_type r = 0; r < sl.record_count(); ++r)
    for (const slice_vertex &v : sl.record_vertices(r)) {
      EXPECT_NEAR(v.position[1], 0.3, 1e-12);
      xmin = std::min(xmin, v.position[0]);
      xmax = std::max(xmax, v.position[0]);
    }
  EXPECT_NEAR(xmin, 0.0, 1e-6);
  EXPECT_NEAR(xmax, 1.0, 1e-6);
  EXPECT_EQ(sl.simplex_count(1), sl.nb_simplexes()) << "only segments";

  // Lines along mesh edges and through vertices cross into the convex the field points
  // into and end on the boundary, never past it.
  struct edge_case {
    const char *what;
    base_node velocity, seed;
    std::function<double(const base_node &)> off_line; // zero on the expected line
    unsigned along;                                   // the coordinate running from 0 to 1
  };
  const edge_case cases[] = {
      {"along a horizontal grid line", pt({2, 0}), pt({0.1, 0.5}), [](const base_node &x) { return x[1] - 0.5; }, 0},
      {"along a vertical grid line", pt({0, -1}), pt({0.75, 0.3}), [](const base_node &x) { return x[0] - 0.75; }, 1},
      {"along the diagonal", pt({1, 1}), pt({0.6, 0.6}), [](const base_node &x) { return x[1] - x[0]; }, 0},
      {"through vertices", pt({1, -1}), pt({0.4, 0.6}), [](const base_node &x) { return x[1] + x[0] - 1; }, 0},
  };
  for (const edge_case &c : cases) {
    SCOPED_TRACE(c.what);
    mesh_slice_cv_dof_data data = field([&](const base_node &) { return c.velocity; });
    mesh_slice_streamline line;
    std::string message;
    line.build(data, {c.seed}, true, true, &message);
    EXPECT_EQ(message, "");
    double lo = 1, hi = 0;
    size_type points = 0;
    for (size_type r = 0; r < line.record_count(); ++r)
      for (const slice_vertex &v : line.record_vertices(r)) {
        ++points;
        EXPECT_NEAR(c.off_line(v.position), 0.0, 1e-12);
        for (unsigned k = 0; k < 2; ++k) {
          EXPECT_GE(v.position[k], -1e-12);
          EXPECT_LE(v.position[k], 1 + 1e-12);
        }
        lo = std::min(lo, v.position[c.along]);
        hi = std::max(hi, v.position[c.along]);
      }
    EXPECT_NEAR(lo, 0.0, 1e-9);
    EXPECT_NEAR(hi, 1.0, 1e-9);
    EXPECT_LT(points, 2000u) << "no line bounces between neighbours";
  }

  // A seed outside gives nothing; a zero field stops at once (two coincident points per direction).
  mesh_slice_streamline none;
  none.build(flow, {pt({3, 3})});
  EXPECT_EQ(none.nb_points(), 0u);
  EXPECT_EQ(none.dim(), size_type(-1));
  mesh_slice_cv_dof_data still = field([](const base_node &) { return pt({0, 0}); });
  mesh_slice_streamline zero;
  zero.build(still, {pt({0.3, 0.55})});
  EXPECT_EQ(zero.simplex_count(1), 2u);
  EXPECT_DOUBLE_EQ(streamline_length(zero), 0.0);

  // A rotation has closed orbits: the iteration limit stops it with a message.
  mesh_slice_cv_dof_data turn = field([](const base_node &x) { return pt({0.5 - x[1], x[0] - 0.5}); });
  mesh_slice_streamline orbit;
  std::string msg;
  orbit.build(turn, {pt({0.55, 0.2})}, true, false, &msg);
  EXPECT_EQ(msg, "too much iterations for streamline extraction\n");
  for (size_type r = 0; r < orbit.record_count(); ++r)
    for (const slice_vertex &v : orbit.record_vertices(r))
      EXPECT_NEAR(bgeot::vect_dist2(v.position, pt({0.5, 0.5})), std::sqrt(0.0025 + 0.09), 0.01);

  // Convexes without an element of the field's space are a boundary: the line stops there.
  mesh_fem part(sq, 2);
  dal::bit_vector left;
  for (size_type cv : sq.convex_index())
    if (sq.points_of_convex(cv)[0][0] < 0.5 - 1e-9 && sq.points_of_convex(cv)[1][0] <= 0.5 + 1e-9 &&
        sq.points_of_convex(cv)[2][0] <= 0.5 + 1e-9)
      left.add(cv);
  part.set_classical_element(left, 1);
  std::vector<double> U(part.nb_dof());
  for (size_type d = 0; d < U.size(); ++d) U[d] = part.component_of_dof(d) == 0 ? 2.0 : 0.0;
  mesh_slice_cv_dof_data half(part, U);
  mesh_slice_streamline cut;
  cut.build(half, {pt({0.2, 0.3}), pt({0.8, 0.3})});
  EXPECT_NEAR(streamline_length(cut), 0.5, 1e-6);

  mesh_fem scalar(sq);
  scalar.set_classical_element(1);
  mesh_slice_cv_dof_data s1(scalar, std::vector<double>(scalar.nb_dof(), 1.0));
  mesh_slice_streamline bad;
  EXPECT_NE(bgeot_test::message_of([&] { bad.build(s1, {pt({0.5, 0.5})}); }).find("not equal to mesh dimension"),
            std::string::npos);
}

// The boundary of a point is empty: slicing the end faces of a 1-D mesh (point simplexes)
// with a boundary slicer keeps nothing of a point strictly inside (it used to record a cell
// with no vertex).
TEST(StoredSlice, BoundaryOfPointsIsEmpty) {
  mesh line;
  space_test::unit_mesh(line, {4});
  mesh_region ends;
  outer_faces_of_mesh(line, mesh_region::all_convexes(), ends);
  for (double n : {1.0, -1.0}) {
    slicer_half_space cut(pt({0.5}), pt({n}), slicer_volume::VOLBOUND);
    stored_mesh_slice kept;
    mesh_slicer ms(line);
    slicer_build_stored_mesh_slice rec(kept);
    ms.push_back_action(cut);
    ms.push_back_action(rec);
    ms.exec(1, ends);
    EXPECT_EQ(kept.nb_simplexes(), 0u);
  }
}
