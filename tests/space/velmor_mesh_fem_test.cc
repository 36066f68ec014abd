#include "space/velmor_mesh_fem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "bgeot_test_util.h"
#include "core/bgeot_vector_ops.h"
#include "velmor_space_test_util.h"
#include "lavo/lavo_col_matrix.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using space_test::follower;
using space_test::two_triangles;
using space_test::unit_mesh;

namespace {

// PK(2, 1) whose dofs are either never shared or global (numbered by vertex of the
// convex's first point, so that every convex shares global dof j with every other).
struct relabelled_pk : public PK_fem_ {
  explicit relabelled_pk(dof_description_ref d) : PK_fem_(2, 1) {
    for (auto &x : dof_list_) x = d;
  }
  size_type global_dof_index(size_type, size_type i) const override { return 2 - i; }
};

std::string written(const mesh_fem &mf) {
  std::ostringstream o;
  mf.write_to_stream(o);
  return o.str();
}

} // namespace

TEST(MeshFemNumbering, CountsOnTwoTriangles) {
  struct row {
    const char *what;
    short_type k;
    dim_type q;
    bool split;  // different partitions on the two convexes
    size_type dofs;
  } rows[] = {
      {"P1", 1, 1, false, 4},           {"P1 Qdim 2", 1, 2, false, 8}, {"P1 partitioned", 1, 1, true, 6},
      {"P2", 2, 1, false, 9},           {"P3 Qdim 3", 3, 3, false, 48}, {"P2 partitioned", 2, 1, true, 12},
  };
  for (const row &r : rows) {
    mesh m;
    two_triangles(m);
    mesh_fem mf(m, r.q);
    mf.set_classical_element(r.k);
    if (r.split) mf.set_dof_partition(1, 7);
    EXPECT_EQ(mf.nb_dof(), r.dofs) << r.what;
    EXPECT_EQ(mf.nb_unreduced_dof(), r.dofs) << r.what;
    // Each node's block is consecutive and every dof is used.
    dal::bit_vector used;
    for (size_type cv : mf.convex_index()) {
      dof_span d = mf.dofs_of_convex(cv);
      ASSERT_EQ(d.size(), mf.dof_count_of_convex(cv)) << r.what;
      for (size_type i = 0; i < d.size(); ++i) {
        used.add(d[i]);
        if (i % r.q) {
          EXPECT_EQ(d[i], d[i - 1] + 1) << r.what;
        }
      }
    }
    EXPECT_EQ(used.card(), r.dofs) << r.what;
    EXPECT_EQ(used.last_true() + 1, r.dofs) << r.what;
  }
}

TEST(MeshFemNumbering, LagrangeCountsOnRegularMeshes) {
  // (k n + 1)^N nodes for PK on an n^N simplex mesh of the unit box.
  struct row {
    std::vector<size_type> counts;
    short_type k;
  // The last rows have several times more nodes than points: the finder's table grows.
  } rows[] = {{{4, 3}, 1}, {{4, 3}, 2}, {{3, 3}, 3}, {{2, 2, 2}, 1}, {{2, 2, 2}, 2}, {{5}, 4}, {{12, 12}, 3},
              {{4, 4, 4}, 3}};
  for (const row &r : rows) {
    mesh m;
    unit_mesh(m, r.counts);
    mesh_fem mf(m);
    mf.set_classical_element(r.k);
    size_type expect = 1;
    for (size_type c : r.counts) expect *= r.k * c + 1;
    EXPECT_EQ(mf.nb_dof(), expect) << r.counts.size() << "D degree " << r.k;
  }
}

TEST(MeshFemNumbering, NodesSharedAtEveryScale) {
  // Two triangles on a square of side s: the squared norms of the largest sides overflow;
  // the shared edge's nodes are found all the same.
  for (double s : {1e-50, 1.0, 1e100, 1e160, 1e300}) {
    mesh m;
    m.add_convex_by_points(bgeot::simplex_geotrans(2, 1), std::vector<base_node>{pt({0, 0}), pt({s, 0}), pt({0, s})});
    m.add_convex_by_points(bgeot::simplex_geotrans(2, 1), std::vector<base_node>{pt({s, 0}), pt({s, s}), pt({0, s})});
    ASSERT_EQ(m.nb_points(), 4u) << s;
    for (short_type k : {1, 2, 3}) {
      mesh_fem mf(m);
      mf.set_classical_element(k);
      EXPECT_EQ(mf.nb_dof(), size_type((k + 1) * (k + 2) - (k + 1))) << "scale " << s << " degree " << k;
    }
  }
}

TEST(MeshFemNumbering, FollowsTheMeshConvexOrder) {
  mesh m;
  unit_mesh(m, {3, 3});
  mesh_fem mf(m, 2);
  mf.set_classical_element(2);
  const size_type first = m.convex_ordering()[0];
  dof_span d = mf.dofs_of_convex(first);
  for (size_type i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], i);
  // A repeated query does not renumber.
  const auto stamp = mf.version_stamp();
  EXPECT_EQ(mf.nb_dof(), mf.nb_dof());
  EXPECT_EQ(mf.version_stamp(), stamp);
}

// The stamp is the numbering's: each way to a new numbering renews it and tells the
// dependents, a change that leaves the numbering as it is does neither. The stamp read
// before any other query is already the new one.
TEST(MeshFemNumbering, EveryNewNumberingHasANewStamp) {
  mesh m;
  unit_mesh(m, {3, 1});
  mesh_fem mf(m);
  mf.set_classical_element(1);
  follower f;
  f.add_dependency(mf);
  struct step {
    const char *what;
    std::function<void()> change;
    bool renumbered;
  };
  const step steps[] = {
      {"a partition", [&] { mf.set_dof_partition(2, 1); }, true},
      {"the same partition", [&] { mf.set_dof_partition(2, 1); }, false},
      {"another partition, as many dofs",
       [&] {
         mf.set_dof_partition(2, 0);
         mf.set_dof_partition(0, 1);
       },
       true},
      {"numbered on demand", [&] { mf.number_dofs(); }, true},
      {"an element set again", [&] { mf.set_classical_element(1); }, false},
  };
  for (const step &st : steps) {
    SCOPED_TRACE(st.what);
    f.context_check();
    const auto stamp = mf.version_stamp();
    st.change();
    if (st.renumbered) {
      EXPECT_GT(mf.version_stamp(), stamp);
    } else {
      EXPECT_EQ(mf.version_stamp(), stamp);
    }
  }
  // Dependents hear of a partition before anything is read.
  f.context_check();
  mf.set_dof_partition(1, 3);
  EXPECT_EQ(f.state(), context_dependencies::context_changed);
}

// A space of the same definition shares a computed numbering: the one it would compute
// itself, and its own afterwards (a new numbering of any of the sharing spaces leaves the
// others theirs). With one dof per node (Qdim 1) and with several.
TEST(MeshFemNumbering, CopiedFromASpaceOfTheSameDefinition) {
  mesh m;
  unit_mesh(m, {4, 3});
  auto define = [&m](mesh_fem &mf, short_type k, size_type part) {
    mf.set_classical_element(k);
    mf.set_dof_partition(3, part);
  };
  auto same_numbering = [](const mesh_fem &a, const mesh_fem &b) {
    if (a.nb_dof() != b.nb_dof()) return false;
    for (size_type cv : a.convex_index()) {
      const dof_span x = a.dofs_of_convex(cv), y = b.dofs_of_convex(cv);
      if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
    }
    for (size_type d = 0; d < a.nb_dof(); ++d)
      if (a.point_of_dof(d) != b.point_of_dof(d) || a.convexes_of_dof(d).to_vector() != b.convexes_of_dof(d).to_vector())
        return false;
    return true;
  };
  for (dim_type q : {dim_type(1), dim_type(2)}) {
    SCOPED_TRACE(int(q));
    mesh_fem o(m, q), fresh(m, q), copy(m, q), also(m, q), fresh1(m, q);
    define(o, 2, 1);
    define(fresh, 2, 1);
    define(copy, 2, 1);
    define(also, 2, 1);
    define(fresh1, 1, 1);
    EXPECT_FALSE(copy.copy_numbering_of(o)); // o has no numbering yet
    o.nb_dof();
    EXPECT_TRUE(copy.copy_numbering_of(o));
    EXPECT_TRUE(also.copy_numbering_of(o));
    EXPECT_TRUE(same_numbering(copy, fresh));
    EXPECT_FALSE(copy.copy_numbering_of(o)); // numbered already
    o.set_classical_element(1);
    EXPECT_NE(o.nb_dof(), fresh.nb_dof());
    EXPECT_TRUE(same_numbering(o, fresh1));
    EXPECT_TRUE(same_numbering(copy, fresh));
    copy.set_classical_element(1);
    EXPECT_TRUE(same_numbering(copy, fresh1));
    EXPECT_TRUE(same_numbering(also, fresh));
  }

  // Any difference of definition, or a numbering read from a file: no copy, the space
  // numbers itself.
  mesh_fem base(m, 2);
  define(base, 2, 1);
  base.nb_dof();
  mesh_fem read(m);
  std::istringstream in(written(base));
  read.read_from_stream(in);
  const struct {
    const char *what;
    dim_type q;
    short_type k;
    size_type part;
    const mesh_fem *from;
  } refusals[] = {{"other degree", 2, 1, 1, &base},
                  {"other Qdim", 1, 2, 1, &base},
                  {"other partition", 2, 2, 0, &base},
                  {"numbering read from a file", 2, 2, 1, &read}};
  for (const auto &r : refusals) {
    mesh_fem c(m, r.q), f(m, r.q);
    define(c, r.k, r.part);
    define(f, r.k, r.part);
    EXPECT_FALSE(c.copy_numbering_of(*r.from)) << r.what;
    EXPECT_TRUE(same_numbering(c, f)) << r.what;
  }
  mesh_fem fewer(m, 2);
  define(fewer, 2, 1);
  fewer.set_element(0, pfem());
  EXPECT_FALSE(fewer.copy_numbering_of(base));
  mesh m2;
  unit_mesh(m2, {4, 3});
  mesh_fem elsewhere(m2, 2);
  elsewhere.set_classical_element(2);
  EXPECT_FALSE(elsewhere.copy_numbering_of(base));
}

// The convexes of a dof are exactly those whose dofs hold it, in the mesh's convex order,
// whichever query comes first after a numbering (also through a space sharing it).
// On the whole mesh and on parts of it: a run of convexes from the middle, a run with
// holes, and elements of two degrees (the convexes' records are made at once only for a
// run of one node structure); every dof lists the convexes holding it, and two dofs
// share a number exactly when they share a position.
TEST(MeshFemNumbering, ConvexesOfEveryDofInMeshOrder) {
  mesh m;
  unit_mesh(m, {4, 3});
  const size_type nc = m.nb_convex();
  const struct {
    const char *name;
    std::function<short_type(size_type)> degree; // 0: no element
  } cases[] = {
      {"whole mesh", [](size_type) { return short_type(2); }},
      {"a run from the middle", [nc](size_type cv) { return short_type(cv >= 5 && cv + 3 < nc ? 2 : 0); }},
      {"a run with holes", [](size_type cv) { return short_type(cv % 5 == 3 ? 0 : 2); }},
      {"two degrees", [](size_type cv) { return short_type(cv % 3 == 0 ? 1 : 2); }},
  };
  for (const auto &c : cases)
    for (dim_type q : {dim_type(1), dim_type(2)}) {
      SCOPED_TRACE(std::string(c.name) + ", qdim " + std::to_string(int(q)));
      mesh_fem mf(m, q), sharer(m, q);
      for (mesh_fem *f : {&mf, &sharer})
        for (size_type cv : m.convex_index())
          if (c.degree(cv)) f->set_element(cv, classical_lagrange_fem(m.trans_of_convex(cv), c.degree(cv)));
      const size_type n = mf.nb_dof();
      ASSERT_TRUE(sharer.copy_numbering_of(mf));
      std::vector<std::vector<size_type>> expected(n);
      std::vector<base_node> at(n);
      for (size_type cv : m.convex_ordering()) {
        if (!mf.convex_index().is_in(cv)) continue;
        const dof_span d = mf.dofs_of_convex(cv);
        for (size_type i = 0; i < d.size(); ++i) {
          if (expected[d[i]].empty() || expected[d[i]].back() != cv) expected[d[i]].push_back(cv);
          at[d[i]] = node_point_of_convex(m, cv, mf.element_of_convex(cv), i / q);
        }
      }
      // The first query through the sharer, by a dof that is not a node's first one.
      EXPECT_EQ(sharer.convexes_of_dof(n - 1).to_vector(), expected[n - 1]);
      for (size_type d = 0; d < n; ++d) {
        ASSERT_FALSE(expected[d].empty()) << d;
        EXPECT_EQ(mf.convexes_of_dof(d).to_vector(), expected[d]) << d;
        EXPECT_EQ(mf.first_convex_of_dof(d), expected[d][0]) << d;
      }
      for (size_type cv : mf.convex_index()) {
        const dof_span d = mf.dofs_of_convex(cv);
        for (size_type i = 0; i < d.size(); ++i)
          for (size_type e = 0; e < n; e += q)
            EXPECT_EQ(bgeot::vect_dist2(at[e], at[d[i]]) < 1e-9, e == d[i] - d[i] % q) << cv << " " << i << " " << e;
      }
    }
}

TEST(MeshFemNumbering, UnshareableAndGlobalDofs) {
  mesh m;
  two_triangles(m);
  pfem disc(new relabelled_pk(discontinuous_lagrange_dof_description(2)));
  pfem glob(new relabelled_pk(global_dof_description(2)));
  mesh_fem a(m), b(m, 2);
  a.set_element(disc);
  EXPECT_EQ(a.nb_dof(), 6u);  // nothing shared, even at coinciding nodes
  b.set_element(glob);
  EXPECT_EQ(b.nb_dof(), 6u);  // three global dofs, two components each
  // Local dof i is global dof 2 - i on both convexes: the same numbers, whatever the position.
  dof_span d0 = b.dofs_of_convex(0), d1 = b.dofs_of_convex(1);
  EXPECT_EQ(std::vector<size_type>(d0.begin(), d0.end()), std::vector<size_type>(d1.begin(), d1.end()));
}

// A vertex of undefined coordinates makes every node position of its convexes undefined
// (a zero shape value times it is still undefined): those nodes match no other, not even
// at the vertices the convex shares with the rest of the mesh.
TEST(MeshFemNumbering, VertexOfUndefinedCoordinatesNeverReachesTheNumbering) {
  // The point table refuses a vertex of undefined coordinates on every road, the one that
  // skips the search included: a numbering never meets one, and the mesh stays as it was.
  mesh m;
  two_triangles(m);
  EXPECT_EQ(message_of([&] { m.add_distinct_point(pt({std::nan(""), 2})); }), "non-finite coordinate");
  EXPECT_EQ(m.nb_points(), 4u);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  EXPECT_EQ(mf.nb_dof(), 4u);
}

TEST(MeshFemNumbering, EmptySpace) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  EXPECT_EQ(mf.nb_dof(), 0u);
  EXPECT_TRUE(mf.dofs_of_convex(0).empty());
  EXPECT_EQ(message_of([&] { mf.point_of_dof(0); }), "Inexistent dof");
}

TEST(MeshFemQueries, PointsComponentsAndConvexesOfDofs) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m, 2);
  mf.set_classical_element(1);
  ASSERT_EQ(mf.nb_dof(), 8u);
  for (size_type cv : mf.convex_index()) {
    dof_span d = mf.dofs_of_convex(cv);
    const auto pts = m.points_of_convex(cv);
    for (size_type i = 0; i < d.size(); ++i) {
      const base_node p = mf.point_of_dof(d[i]), q = pts[i / 2];
      EXPECT_NEAR(p[0], q[0], 1e-14);
      EXPECT_NEAR(p[1], q[1], 1e-14);
      EXPECT_EQ(mf.component_of_dof(d[i]), i % 2);
      const base_node r = mf.point_of_dof(cv, i);
      EXPECT_NEAR(r[0], q[0], 1e-14);
    }
  }
  // The diagonal's dofs belong to both convexes, the corners to one.
  size_type shared = 0;
  for (size_type d = 0; d < 8; ++d) shared += mf.convexes_of_dof(d).size() == 2;
  EXPECT_EQ(shared, 4u);
  // Past the numbering: no point, no component, no convex.
  for (size_type d : {8u, 9u, 100u}) {
    EXPECT_EQ(message_of([&] { mf.point_of_dof(d); }), "Inexistent dof") << d;
    EXPECT_EQ(message_of([&] { mf.component_of_dof(d); }), "Inexistent dof") << d;
  }
  EXPECT_EQ(mf.first_convex_of_dof(100), size_type(-1));
  EXPECT_EQ(message_of([&] { mf.convexes_of_dof(100); }), "Inexistent dof");
}

TEST(MeshFemQueries, ConvexDofsReaderAnswersAsTheQuery) {
  mesh m;
  unit_mesh(m, {3, 2});
  mesh_fem mf(m, 2);
  mf.set_classical_element(2);
  mf.set_element(4, pfem());  // a convex of the mesh outside the space
  // Made before any numbering: the reader numbers the space itself.
  const convex_dofs_reader dofs(mf);
  ASSERT_TRUE(mf.dofs_are_numbered());
  for (size_type cv : {0u, 3u, 4u, 11u, 12u, 100000u}) {
    const dof_span a = dofs(cv), b = mf.dofs_of_convex(cv);
    ASSERT_EQ(a.size(), b.size()) << cv;
    for (size_type i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << cv << " " << i;
  }
  EXPECT_TRUE(dofs(4).empty());
  EXPECT_EQ(dofs(0).size(), 12u);  // 6 nodes of 2 components
}

TEST(MeshFemQueries, FacesAndRegions) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(2);
  // Face 0 of a PK triangle is the edge opposite vertex 0: for convex 0 the diagonal.
  std::vector<size_type> f0 = mf.dofs_of_convex_face(0, 0);
  ASSERT_EQ(f0.size(), 3u);
  EXPECT_EQ(mf.dof_count_of_convex_face(0, 0), 3u);
  mesh_region r(m, 1);
  r.add(0, 0);
  dal::bit_vector on = mf.dofs_on_region(r);
  EXPECT_EQ(on.card(), 3u);
  for (size_type d : f0) EXPECT_TRUE(on.is_in(d));
  dal::bit_vector all = mf.dofs_on_region(mesh_region::all_convexes());
  EXPECT_EQ(all.card(), 9u);

  // Reduced: the dofs of E's columns that the region's rows reach, stored zeros skipped.
  const size_type n = mf.nb_dof();
  // An explicit zero in column 1 of the row of the region's first dof.
  extension_matrix_type Ez(n, 2);
  Ez.jc.assign(n + 1, 0);
  Ez.ir.clear();
  Ez.pr.clear();
  for (size_type i = 0; i < n; ++i) {
    Ez.ir.push_back(0);
    Ez.pr.push_back(1.0);
    if (i == f0[0]) {
      Ez.ir.push_back(1);
      Ez.pr.push_back(0.0);
    }
    Ez.jc[i + 1] = size_type(Ez.ir.size());
  }
  lavo::col_matrix<lavo::wsvector<double>> R2(2, n);
  for (size_type i = 0; i < n; ++i) R2.write(0, i, 1.0);
  mf.assign_reduction_matrices(reduction_matrix_type(R2), Ez);
  dal::bit_vector red = mf.dofs_on_region(r);
  EXPECT_EQ(red.card(), 1u);
  EXPECT_TRUE(red.is_in(0));
  EXPECT_EQ(mf.nb_dof(), 2u);
  EXPECT_EQ(mf.nb_unreduced_dof(), n);
}

TEST(MeshFemElements, RefusalsAndNoOpChanges) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  follower f;
  f.add_dependency(mf);
  EXPECT_EQ(message_of([&] { mf.set_element(0, fem_from_name("FEM_PK(3,1)")); }),
            "Incompatibility between fem FEM_PK(3,1) and mesh element GT_PK(2,1)");
  EXPECT_FALSE(mf.convex_index().is_in(0));
  mf.set_element(0, fem_from_name("FEM_PK(2,1)"));
  mf.nb_dof();
  f.context_check();
  const auto stamp = mf.version_stamp();
  // The same element again, or removing from a convex without one: nothing happens.
  mf.set_element(0, fem_from_name("FEM_PK(2,1)"));
  mf.set_element(1, pfem());
  mf.set_dof_partition(0, 0);
  EXPECT_EQ(mf.version_stamp(), stamp);
  EXPECT_EQ(f.state(), context_dependencies::context_valid);
  EXPECT_TRUE(mf.dofs_are_numbered());
  // Removing keeps the stored element but leaves the space.
  mf.set_element(0, pfem());
  EXPECT_FALSE(mf.convex_index().is_in(0));
  EXPECT_TRUE(mf.element_of_convex(0));
  EXPECT_EQ(mf.nb_dof(), 0u);
  EXPECT_EQ(f.state(), context_dependencies::context_changed);
}

namespace {

// Triangles and quadrilaterals in turn, so that neighbouring convexes of a set differ in
// transformation.
void alternating_mesh(mesh &m, size_type n) {
  for (size_type i = 0; i < n; ++i) {
    const double x = double(i);
    if (i % 2 == 0) {
      size_type p[3] = {m.add_point(pt({x, 0})), m.add_point(pt({x + 1, 0})), m.add_point(pt({x, 1}))};
      m.add_convex(bgeot::simplex_geotrans(2, 1), p);
    } else {
      size_type p[4] = {m.add_point(pt({x, 0})), m.add_point(pt({x + 1, 0})), m.add_point(pt({x, 1})),
                        m.add_point(pt({x + 1, 1}))};
      m.add_convex(bgeot::parallelepiped_geotrans(2, 1), p);
    }
  }
}

} // namespace

TEST(MeshFemElements, ClassicalElementsOverASetFollowEachConvexsTransformation) {
  struct set_case { short_type k; bool discontinuous; };
  const set_case cases[] = {{1, false}, {2, false}, {1, true}, {3, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + (c.discontinuous ? " discontinuous" : ""));
    mesh m;
    alternating_mesh(m, 7);
    mesh_fem mf(m);
    auto expected = [&](size_type cv) {
      return c.discontinuous ? classical_discontinuous_lagrange_fem(m.trans_of_convex(cv), c.k, 0.0)
                             : classical_lagrange_fem(m.trans_of_convex(cv), c.k);
    };
    auto set_on = [&](const dal::bit_vector &cvs) {
      if (c.discontinuous)
        mf.set_classical_discontinuous_element(cvs, c.k, 0.0);
      else
        mf.set_classical_element(cvs, c.k);
    };
    // A set with a number the mesh does not use: the convexes before it are set, and the
    // space says it changed.
    follower f;
    f.add_dependency(mf);
    f.context_check();
    const auto stamp = mf.version_stamp();
    dal::bit_vector refused;
    refused.add(0);
    refused.add(1);
    refused.add(2);
    refused.add(40);
    EXPECT_EQ(message_of([&] { set_on(refused); }), "No geometric transformation or nonexisting element");
    EXPECT_EQ(mf.convex_index().card(), 3u);
    EXPECT_GT(mf.version_stamp(), stamp);
    EXPECT_EQ(f.state(), context_dependencies::context_changed);
    set_on(m.convex_index());
    EXPECT_EQ(mf.convex_index(), m.convex_index());
    for (size_type cv : m.convex_index()) EXPECT_EQ(mf.element_of_convex(cv), expected(cv)) << cv;
    // The whole set again: nothing changes.
    const auto after = mf.version_stamp();
    set_on(m.convex_index());
    EXPECT_EQ(mf.version_stamp(), after);
  }
}

// Elements change from one convex to the next (triangles and quadrilaterals in turn, and
// degrees 1 and 2 on one transformation): what the numbering and the compatibility check
// learn of one convex's element must not be taken for the next one's. Every convex gets
// its element's dof count, dofs at one position are one dof, and an element refused on
// one structure is refused after it was accepted on another.
// Sets of convexes over a mesh of one shape, whose changes are stored by runs of
// consecutive convexes: runs broken by a convex already holding the element, by a gap and
// by a removal, and a set refused at a convex the mesh lacks, which keeps what came before.
TEST(MeshFemElements, SetsOfElementsStoredByRuns) {
  mesh m;
  unit_mesh(m, {3, 3});
  const pfem p1 = classical_lagrange_fem(m.trans_of_convex(0), 1), p2 = classical_lagrange_fem(m.trans_of_convex(0), 2);
  auto set_of = [](std::vector<size_type> cvs) {
    dal::bit_vector b;
    for (size_type cv : cvs) b.add(cv);
    return b;
  };
  mesh_fem mf(m);
  mf.set_element(4, p2);
  mf.set_element(6, p1);
  auto stamp = mf.version_stamp();
  EXPECT_EQ(message_of([&] { mf.set_classical_element(set_of({0, 1, 2, 3, 4, 5, 6, 7, 100}), 1); }),
            "No geometric transformation or nonexisting element");
  EXPECT_GT(mf.version_stamp(), stamp);
  EXPECT_EQ(mf.convex_index(), set_of({0, 1, 2, 3, 4, 5, 6, 7}));
  mf.set_element(set_of({3, 4, 5, 9, 10, 12}), p2);
  mf.set_element(set_of({5, 6, 7}), pfem());
  std::vector<pfem> expected(m.nb_convex());
  for (size_type cv : {0, 1, 2}) expected[cv] = p1;
  for (size_type cv : {3, 4, 9, 10, 12}) expected[cv] = p2;
  for (size_type cv : m.convex_index()) {
    EXPECT_EQ(mf.convex_index().is_in(cv), bool(expected[cv])) << cv;
    if (expected[cv]) {
      EXPECT_EQ(mf.element_of_convex(cv), expected[cv]) << cv;
    }
  }
  EXPECT_EQ(mf.convex_index().card(), 8u);
  // The same elements again: nothing changes.
  stamp = mf.version_stamp();
  mf.set_element(set_of({3, 4, 9}), p2);
  mf.set_classical_element(set_of({0, 1, 2}), 1);
  EXPECT_EQ(mf.version_stamp(), stamp);
}

TEST(MeshFemElements, ElementsChangingFromConvexToConvex) {
  mesh alternating, triangles;
  alternating_mesh(alternating, 9);
  unit_mesh(triangles, {3, 3});
  for (int mix = 0; mix < 3; ++mix) {
    SCOPED_TRACE(mix == 0 ? "one degree" : mix == 1 ? "shapes in turn, degrees by pairs" : "degrees in turn");
    const mesh &m = mix == 2 ? triangles : alternating;
    mesh_fem mf(m);
    for (size_type cv : m.convex_index()) {
      const size_type k = mix == 0 ? 2 : mix == 1 ? 1 + (cv % 4 < 2) : 1 + cv % 2;
      mf.set_element(cv, classical_lagrange_fem(m.trans_of_convex(cv), short_type(k)));
    }
    std::vector<std::pair<base_node, size_type>> seen;
    for (size_type cv : m.convex_index()) {
      const pfem pf = mf.element_of_convex(cv);
      const dof_span d = mf.dofs_of_convex(cv);
      ASSERT_EQ(d.size(), pf->nb_dof(cv)) << cv;
      for (size_type i = 0; i < d.size(); ++i) {
        const base_node x = node_point_of_convex(m, cv, pf, i);
        for (const auto &s : seen)
          EXPECT_EQ(bgeot::vect_dist2(s.first, x) < 1e-9, s.second == d[i]) << cv << " " << i;
        seen.emplace_back(x, d[i]);
      }
    }
  }
  mesh_fem mf(alternating);
  const pfem p1 = fem_from_name("FEM_PK(2,1)");
  mf.set_element(0, p1);
  mf.set_element(2, p1);
  EXPECT_EQ(message_of([&] { mf.set_element(1, p1); }),
            "Incompatibility between fem FEM_PK(2,1) and mesh element GT_QK(2,1)");
  mf.set_element(4, p1);
  EXPECT_EQ(mf.convex_index().card(), 3u);
}

TEST(MeshFemElements, QdimRulesAndLimits) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  mf.set_qdim_mn(3, 2);
  EXPECT_EQ(mf.get_qdim(), 6);
  EXPECT_EQ(mf.nb_dof(), 24u);
  auto stamp = mf.version_stamp();
  mf.set_qdim(3);
  EXPECT_GT(mf.version_stamp(), stamp);
  EXPECT_EQ(mf.get_qdim_n(), 1);
  EXPECT_EQ(mf.nb_dof(), 12u);
  stamp = mf.version_stamp();
  mf.set_qdim(3);
  EXPECT_EQ(mf.version_stamp(), stamp);
  // A byte holds the Qdim: values that would wrap or divide by zero are refused.
  EXPECT_EQ(message_of([&] { mf.set_qdim(0); }), "invalid qdim: 0");
  EXPECT_EQ(message_of([&] { mf.set_qdim_mn(16, 17); }), "invalid qdim: 272");
  EXPECT_EQ(message_of([&] { mf.set_qdim_mn(0, 3); }), "invalid qdim: 0");
  EXPECT_EQ(mf.get_qdim(), 3);
  mf.set_qdim(255);
  EXPECT_EQ(mf.nb_dof(), 4u * 255u);
}

TEST(MeshFemElements, AutomaticRuleFollowsRefinement) {
  mesh m;
  two_triangles(m);
  mesh_fem autom(m), fixed(m);
  autom.set_classical_element(1);
  fixed.set_element(0, fem_from_name("FEM_PK(2,1)"));
  fixed.set_element(1, fem_from_name("FEM_PK(2,1)"));
  dal::bit_vector b;
  b.add(0);
  m.Bank_refine(b);
  // Every convex of the refined mesh carries the automatic element.
  EXPECT_EQ(autom.convex_index(), m.convex_index());
  // Without a rule, convexes that changed lose their element; new ones get none.
  for (size_type cv : fixed.convex_index()) EXPECT_LE(m.version_of_convex(cv), m.version_of_convex(1)) << cv;
  EXPECT_LT(fixed.convex_index().card(), m.convex_index().card());
  // Counting the Lagrange nodes of the refined mesh by their positions.
  bgeot::node_tab nodes;
  for (size_type cv : m.convex_index())
    for (const base_node &p : m.points_of_convex(cv)) nodes.add_node(p);
  EXPECT_EQ(autom.nb_dof(), nodes.card());
}

// A convex deleted and another added under its number (its points elsewhere, its element
// the same) shares the nodes of its new place, also when the space was not read in
// between; the numbering comes with a new stamp.
TEST(MeshFemElements, ConvexReplacedUnderItsNumberSharesItsNewNodes) {
  const bgeot::pgeometric_trans q1 = bgeot::parallelepiped_geotrans(2, 1);
  auto cell = [](double x) { return std::vector<base_node>{pt({x, 0}), pt({x + 1, 0}), pt({x, 1}), pt({x + 1, 1})}; };
  for (bool read_between : {false, true}) {
    SCOPED_TRACE(read_between ? "read in between" : "not read in between");
    mesh m;
    for (int i = 0; i < 4; ++i) m.add_convex_by_points(q1, cell(i));
    mesh_fem mf(m);
    mf.set_classical_element(1);
    ASSERT_EQ(mf.nb_dof(), 10u);
    const auto stamp = mf.version_stamp();
    m.sup_convex(3);
    if (read_between) {
      EXPECT_EQ(mf.nb_dof(), 8u);
    }
    ASSERT_EQ(m.add_convex_by_points(q1, cell(-1)), 3u);
    EXPECT_EQ(mf.nb_dof(), 10u);
    EXPECT_GT(mf.version_stamp(), stamp);
    for (size_type cv : m.convex_index()) {
      const dof_span d = mf.dofs_of_convex(cv);
      for (size_type i = 0; i < d.size(); ++i)
        EXPECT_LT(bgeot::vect_dist2(mf.point_of_dof(d[i]), node_point_of_convex(m, cv, mf.element_of_convex(cv), i)),
                  1e-12)
            << "convex " << cv << ", dof " << i;
    }
    auto shared = [&](size_type a, size_type b) {
      size_type n = 0;
      for (size_type i : mf.dofs_of_convex(a))
        for (size_type j : mf.dofs_of_convex(b)) n += i == j;
      return n;
    };
    EXPECT_EQ(shared(3, 0), 2u);
    EXPECT_EQ(shared(3, 2), 0u);
  }
}

// A set of elements given after a convex was replaced under its number: the space first
// drops what it held of the old convex, then takes the new element, whether it is the one
// the old convex had or another one.
TEST(MeshFemElements, SetOfElementsSeesAConvexReplacedSinceTheLastSet) {
  const bgeot::pgeometric_trans q1 = bgeot::parallelepiped_geotrans(2, 1);
  auto cell = [](double x) { return std::vector<base_node>{pt({x, 0}), pt({x + 1, 0}), pt({x, 1}), pt({x + 1, 1})}; };
  struct replace_case { short_type k; size_type nb_dof; };
  for (const replace_case c : {replace_case{1, 10}, replace_case{2, 27}}) {
    SCOPED_TRACE("degree " + std::to_string(c.k));
    mesh m;
    for (int i = 0; i < 4; ++i) m.add_convex_by_points(q1, cell(i));
    mesh_fem mf(m);
    mf.set_classical_element(m.convex_index(), 1);
    ASSERT_EQ(mf.nb_dof(), 10u);
    m.sup_convex(3);
    ASSERT_EQ(m.add_convex_by_points(q1, cell(-1)), 3u);
    mf.set_classical_element(m.convex_index(), c.k);
    EXPECT_EQ(mf.convex_index(), m.convex_index());
    for (size_type cv : m.convex_index())
      EXPECT_EQ(mf.element_of_convex(cv), classical_lagrange_fem(q1, c.k)) << cv;
    EXPECT_EQ(mf.nb_dof(), c.nb_dof);
  }
}

TEST(MeshFemElements, ClearKeepsQdimAndRule) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m, 2);
  mf.set_classical_element(1);
  mf.clear();
  EXPECT_EQ(mf.nb_dof(), 0u);
  EXPECT_EQ(mf.get_qdim(), 2);
  EXPECT_EQ(mf.auto_degree(), 1);
}

TEST(MeshFemReduction, MatricesMustFitTheNumbering) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  lavo::col_matrix<lavo::wsvector<double>> R(2, 4), Rbad(2, 3);
  lavo::row_matrix<lavo::wsvector<double>> E(4, 2), Ebad(4, 3);
  for (size_type i = 0; i < 4; ++i) {
    R.write(i % 2, i, 0.5);
    E.write(i, i % 2, 1.0);
  }
  const char *msg = "Wrong dimension of reduction and/or extension matrices";
  EXPECT_EQ(message_of([&] { mf.set_reduction_matrices(Rbad, E); }), msg);
  EXPECT_EQ(message_of([&] { mf.set_reduction_matrices(R, Ebad); }), msg);
  EXPECT_EQ(message_of([&] { mf.set_reduction(true); }), msg);
  EXPECT_FALSE(mf.is_reduced());
  mf.set_reduction_matrices(R, E);
  EXPECT_TRUE(mf.is_reduced());
  EXPECT_EQ(mf.nb_dof(), 2u);
  // Two copies: extension then reduction on each.
  std::vector<double> u = {1, 10, 2, 20}, ext(8), back(4);
  mf.extend_field(u, ext);
  EXPECT_EQ(ext, (std::vector<double>{1, 10, 2, 20, 1, 10, 2, 20}));
  mf.reduce_field(ext, back);
  EXPECT_EQ(back, (std::vector<double>{1, 10, 2, 20}));
  std::vector<double> wrong(5);
  EXPECT_EQ(message_of([&] { mf.extend_field(wrong, ext); }), "dimensions mismatch");
  mf.set_reduction(false);
  EXPECT_EQ(mf.nb_dof(), 4u);
  mf.set_reduction(true);
  EXPECT_EQ(mf.nb_dof(), 2u);
}

TEST(MeshFemFile, RoundTripIsByteIdentical) {
  mesh m;
  unit_mesh(m, {4, 5});  // 40 convexes: a partition of two full lines
  mesh_fem mf(m, 2);
  mf.set_classical_element(2);
  mf.set_dof_partition(3, 1);
  const size_type n = mf.nb_dof();
  lavo::col_matrix<lavo::wsvector<double>> R(3, n);
  lavo::row_matrix<lavo::wsvector<double>> E(n, 3);
  for (size_type i = 0; i < n; ++i) {
    R.write(i % 3, i, 1.0 / 3.0);
    E.write(i, i % 3, 0.1 * i);
  }
  mf.set_reduction_matrices(R, E);
  const std::string text = written(mf);
  EXPECT_EQ(text.substr(0, 24), "\nBEGIN MESH_FEM\n\nQDIM 2\n");
  EXPECT_NE(text.find(" CONVEX 0 'FEM_PK(2,2)'\n"), std::string::npos);
  EXPECT_NE(text.find(" 0 0 0\n\n END DOF_PARTITION\n"), std::string::npos);
  EXPECT_NE(text.find(" BEGIN DOF_ENUMERATION \n"), std::string::npos);
  EXPECT_NE(text.find("  NROWS 3\n"), std::string::npos);
  EXPECT_NE(text.find("0.3333333333333333"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 13), "END MESH_FEM\n");

  mesh_fem back(m);
  std::istringstream in(text);
  back.read_from_stream(in);
  EXPECT_EQ(back.get_qdim(), 2);
  EXPECT_EQ(back.nb_dof(), 3u);
  EXPECT_EQ(back.nb_unreduced_dof(), n);
  EXPECT_EQ(back.dof_partition(3), 1u);
  for (size_type cv : mf.convex_index()) {
    dof_span a = mf.dofs_of_convex(cv), b = back.dofs_of_convex(cv);
    ASSERT_EQ(a.size(), b.size());
    for (size_type i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
  }
  EXPECT_EQ(written(back), text);
}

TEST(MeshFemFile, TolerantReading) {
  mesh m;
  two_triangles(m);
  // A mesh text in front, lower-case keywords, an unquoted name, comments.
  std::ostringstream o;
  m.write_body(o);
  o << "\nbegin mesh_fem\n % a comment\n qdim 3\n convex 1 FEM_PK(2,1)\n Convex 0 'FEM_PK(2,2)'\nend mesh_fem\n";
  mesh_fem mf(m);
  std::istringstream in(o.str());
  mf.read_from_stream(in);
  EXPECT_EQ(mf.get_qdim(), 3);
  EXPECT_EQ(fem_name(mf.element_of_convex(0)), "FEM_PK(2,2)");
  EXPECT_EQ(fem_name(mf.element_of_convex(1)), "FEM_PK(2,1)");
  EXPECT_EQ(mf.nb_dof(), 3u * 7u);  // numbered on first use: 6 + 3 nodes, 2 shared
}

TEST(MeshFemFile, ReaderErrors) {
  mesh m;
  two_triangles(m);
  const std::string head = "BEGIN MESH_FEM\nQDIM 1\n CONVEX 0 'FEM_PK(2,1)'\n CONVEX 1 'FEM_PK(2,1)'\n";
  struct row {
    std::string text, message;
  } rows[] = {
      {"nothing here", "Unexpected end of stream (missing BEGIN MESH_FEM/END MESH_FEM ?)"},
      {"BEGIN MESH_FEM\nQDIM 0\nEND MESH_FEM", "invalid qdim: 0"},
      {"BEGIN MESH_FEM\nQDIM 251\nEND MESH_FEM", "invalid qdim: 251"},
      {"BEGIN MESH_FEM\n CONVEX 7 'FEM_PK(2,1)'\nEND",
       "Convex 7 does not exist, are you sure that the mesh attached to this object is right one ?"},
      {"BEGIN MESH_FEM\n CONVEX abc 'FEM_PK(2,1)'\nEND",
       "Convex ABC does not exist, are you sure that the mesh attached to this object is right one ?"},
      {"BEGIN MESH_FEM\n CONVEX 0 'FEM_NOPE(1)'\nEND", "Unknown method: FEM_NOPE(1)"},
      {"BEGIN MESH_FEM\n FOO\nEND", "Unexpected token 'FOO' [pos=19]"},
      {"BEGIN MESH_FEM\n BEGIN FOO\nEND", "Syntax error in file at token 'FOO' [pos=25]"},
      {head + " BEGIN DOF_ENUMERATION\n 0: 0 1 2\n 1: 1 3 2\n END DOF_ENUMERATION\nQDIM 2\nEND",
       "Can't change QDIM after dof enumeration"},
      // A convex of the space left out, and a hole in the numbers.
      {head + " BEGIN DOF_ENUMERATION\n 0: 0 1 2\n END DOF_ENUMERATION\nEND",
       "Missing convex or wrong number in dof enumeration: 'END' [pos=107]"},
      {head + " BEGIN DOF_ENUMERATION\n 0: 0 1 2\n 1: 1 4 2\n END DOF_ENUMERATION\nEND",
       "Missing convex or wrong number in dof enumeration: 'END' [pos=117]"},
      {head + " BEGIN DOF_ENUMERATION\n 0: 0 1 4000000000\n END DOF_ENUMERATION\nEND",
       "Missing convex or wrong number in dof enumeration: '0' [pos=96]"},
      {head + " BEGIN DOF_ENUMERATION\n 5: 0 1 2\n END DOF_ENUMERATION\nEND",
       "Missing convex or wrong number in dof enumeration: '5' [pos=96]"},
      {head + " BEGIN REDUCTION_MATRIX NROWS 1 NCOLS 4 NNZ 0 COL 0 COL 0 COL 0 COL 0 END REDUCTION_MATRIX\nEND",
       "Wrong dimension of reduction and/or extension matrices"},
      {head + " BEGIN REDUCTION_MATRIX NROWS 1 NCOLS 4000000000 NNZ 0\nEND",
       "Wrong dimension of reduction and/or extension matrices"},
      {head + " BEGIN REDUCTION_MATRIX NROWS 1 NCOLS 4 NNZ 0 COL 0 END",
       "Missing some columns"},
      {head + " BEGIN EXTENSION_MATRIX NROWS 4 FOO", "Missing number of columns"},
      {head + " BEGIN REDUCTION_MATRIX ROWS", "Missing number of rows"},
      {head + " BEGIN DOF_PARTITION 0 0 END", "expected token 'END DOF_PARTITION' not found"},
  };
  for (const row &r : rows) {
    mesh_fem mf(m);
    std::istringstream in(r.text);
    EXPECT_EQ(message_of([&] { mf.read_from_stream(in); }), r.message) << r.text;
  }
  mesh_fem mf(m);
  EXPECT_EQ(message_of([&] { mf.read_from_file("/nonexistent/x.mf"); }),
            "Mesh_fem file '/nonexistent/x.mf' does not exist");
}

TEST(MeshFemFile, ClassicLocaleRestored) {
  mesh m;
  two_triangles(m);
  mesh_fem mf(m);
  mf.set_classical_element(1);
  std::ostringstream o;
  const std::locale before = o.getloc();
  mf.write_to_stream(o);
  EXPECT_EQ(o.getloc(), before);
  std::istringstream bad("BEGIN MESH_FEM\n FOO\n");
  const std::locale ib = bad.getloc();
  EXPECT_NE(message_of([&] { mf.read_from_stream(bad); }), "<no error>");
  EXPECT_EQ(bad.getloc(), ib);
}

namespace {

// The dof count and the dofs of every convex of a space.
std::pair<size_type, std::vector<std::vector<size_type>>> numbering_of(const mesh_fem &mf) {
  std::vector<std::vector<size_type>> dofs;
  for (size_type cv : mf.convex_index()) {
    dof_span d = mf.dofs_of_convex(cv);
    dofs.emplace_back(d.begin(), d.end());
  }
  return {mf.nb_dof(), dofs};
}

// The simplex grid of the unit box with counts[i] cells along direction i, built into an
// empty mesh: its points carry the grid's distance bound.
void bounded_grid(mesh &m, const std::vector<size_type> &counts) {
  const dim_type N = dim_type(counts.size());
  base_node org(N);
  std::vector<base_small_vector> iv(N, base_small_vector(N));
  for (size_type i = 0; i < N; ++i) iv[i][i] = 1.0 / double(counts[i]);
  parallelepiped_regular_simplex_mesh(m, N, org, iv.data(), counts.data());
}

} // namespace

// Two triangles on the unit square whose diagonal's ends are distinct points on either
// side, the second's moved by (d, d): their dofs share nodes when the move is below the
// finder's tolerance (100000 machine epsilons times the largest norm, sqrt(2)), across
// the sides x = 0 and y = 0 of its cells (d < 0) or not (d > 0), and never above; the
// moved triangle first or second (the finder meets either end of a pair first).
TEST(MeshFemNumbering, NodesWithinTheToleranceShared) {
  const double tol = 1e5 * std::numeric_limits<double>::epsilon() * std::sqrt(2.0);
  struct row {
    double d;
    bool shared;
  } rows[] = {{0.3 * tol, true}, {-0.3 * tol, true}, {2 * tol, false}, {-2 * tol, false}, {1e-6, false}};
  for (const row &r : rows)
    for (bool moved_first : {false, true}) {
      mesh m;
      const size_type a = m.add_distinct_point(pt({0, 0})), b = m.add_distinct_point(pt({1, 0})),
                      c = m.add_distinct_point(pt({0, 1}));
      const size_type b2 = m.add_distinct_point(pt({1 + r.d, r.d})), c2 = m.add_distinct_point(pt({r.d, 1 + r.d})),
                      e = m.add_distinct_point(pt({1, 1}));
      if (moved_first) m.add_triangle(b2, e, c2);
      m.add_triangle(a, b, c);
      if (!moved_first) m.add_triangle(b2, e, c2);
      for (short_type k : {1, 2, 3}) {
        mesh_fem mf(m);
        mf.set_classical_element(k);
        const size_type each = size_type((k + 1) * (k + 2) / 2);
        EXPECT_EQ(mf.nb_dof(), 2 * each - (r.shared ? k + 1 : 0))
            << "move " << r.d << (moved_first ? " first" : " second") << " degree " << k;
      }
    }
}

// On a mesh whose points provably lie apart, vertex dofs are numbered by point number
// without the node finder: the numbering must be the finder's, number for number. The
// finder's road is forced on the same mesh by a move that changes nothing (it drops the
// bound). Elements with nodes off the vertices must keep the finder.
TEST(MeshFemNumbering, PointsApartNumberLikeTheNodeFinder) {
  struct row {
    const char *what;
    std::vector<size_type> counts;
    dim_type q;
    std::function<void(mesh &)> edit;
    std::function<void(mesh_fem &)> elements;
  };
  const auto none = [](mesh &) {};
  const auto p1 = [](mesh_fem &mf) { mf.set_classical_element(1); };
  const row rows[] = {
      {"2-D P1", {5, 4}, 1, none, p1},
      {"3-D P1", {3, 2, 3}, 1, none, p1},
      {"hole in the convex numbers", {4, 4}, 1,
       [](mesh &m) {
         m.sup_convex(3);
         m.sup_convex(10);
       },
       p1},
      {"Qdim 2", {4, 3}, 2, none, p1},
      {"partitioned", {4, 3}, 1, none,
       [](mesh_fem &mf) {
         mf.set_classical_element(1);
         for (size_type cv : {1, 2, 7, 8}) mf.set_dof_partition(cv, 1);
       }},
      {"P1 and P2", {4, 3}, 1, none,
       [](mesh_fem &mf) {
         mf.set_classical_element(1);
         dal::bit_vector some;
         for (size_type cv : {0, 5, 6, 13}) some.add(cv);
         mf.set_classical_element(some, 2);
       }},
      {"3-D P2 Qdim 3", {2, 2, 2}, 3, none, [](mesh_fem &mf) { mf.set_classical_element(2); }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    mesh m;
    bounded_grid(m, r.counts);
    r.edit(m);
    ASSERT_GT(m.points().min_distance(), 0.0);
    mesh_fem apart(m, r.q);
    r.elements(apart);
    const auto by_point = numbering_of(apart);
    m.points().move_nodes([](size_type, base_node &) {});
    ASSERT_EQ(m.points().min_distance(), 0.0);
    mesh_fem found(m, r.q);
    r.elements(found);
    const auto by_finder = numbering_of(found);
    EXPECT_EQ(by_point.first, by_finder.first);
    EXPECT_EQ(by_point.second, by_finder.second);
  }
}

// Every change that may bring points of a mesh together drops its distance bound, and the
// numbering then merges the dofs of points that came together as it always did.
TEST(MeshFemNumbering, MovedPointsOfABoundedGridShareTheirDofs) {
  struct row {
    const char *what;
    std::function<void(mesh &)> change;
    size_type dofs;
  };
  // 3 x 2 cells: 12 points, point 1 next to point 0 along x.
  const row rows[] = {
      {"translation", [](mesh &m) { m.points().translation(pt({3, -2})); }, 12},
      {"flattening transformation",
       [](mesh &m) {
         base_matrix M(2, 2);
         M(0, 0) = 1;
         m.points().transformation(M);
       },
       4},
      {"move onto a neighbour",
       [](mesh &m) {
         const base_node target = m.points()[1];
         m.points().move_nodes([&](size_type i, base_node &P) {
           if (i == 0) P = target;
         });
       },
       11},
      {"distinct point on a corner",
       [](mesh &m) {
         const size_type p = m.add_distinct_point(m.points()[0]);
         m.add_triangle(p, 5, 6);
       },
       12},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    mesh m;
    bounded_grid(m, {3, 2});
    ASSERT_EQ(m.nb_points(), 12u);
    ASSERT_GT(m.points().min_distance(), 0.0);
    r.change(m);
    EXPECT_EQ(m.points().min_distance(), 0.0);
    mesh_fem mf(m);
    mf.set_classical_element(1);
    EXPECT_EQ(mf.nb_dof(), r.dofs);
  }
}
