// The closure of the sides of a cut's level sets, on sub-meshes of the reference simplex
// made by hand: a face between the sides left out, a face counted within one side, a hole
// in the sub-mesh, several level sets, and a corner left out that the caller neglects.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "level_set/velmor_cut_closure.h"

using namespace velmor::mesh_level_set_detail;

namespace {

// The reference tetrahedron (vertices 0 to 3, face f opposite vertex f, the constraints 0
// to 3) cut by a plane through the middles of edges 01, 02 and 03 (vertices 4, 5, 6, on
// level set 0, constraint 4): the corner {0, 4, 5, 6} and the prism beyond, in three.
// Level set 1 (constraint 5) parts the last tetrahedron from the others, along {1, 2, 6}.
const std::vector<std::vector<size_type>> tetrahedra = {{0, 4, 5, 6}, {4, 5, 6, 1}, {5, 6, 1, 2}, {6, 1, 2, 3}};

std::vector<dal::bit_vector> tetrahedron_constraints() {
  const std::vector<std::vector<size_type>> on = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2},
                                                  {2, 3, 4}, {1, 3, 4}, {1, 2, 4, 5}};
  std::vector<dal::bit_vector> c(on.size());
  for (size_type p = 0; p < on.size(); ++p)
    for (size_type q : on[p]) c[p].add(q);
  return c;
}

// The reference triangle (faces 0 to 2 opposite its vertices) less its corner at vertex 0,
// cut off by level set 0 (constraint 3) from 3 on edge 01 to 4 on edge 02.
const std::vector<std::vector<size_type>> triangles = {{0, 3, 4}, {3, 1, 2}, {3, 2, 4}};

std::vector<dal::bit_vector> triangle_constraints() {
  const std::vector<std::vector<size_type>> on = {{1, 2}, {0, 2}, {0, 1}, {2, 3}, {1, 3}};
  std::vector<dal::bit_vector> c(on.size());
  for (size_type p = 0; p < on.size(); ++p)
    for (size_type q : on[p]) c[p].add(q);
  return c;
}

struct closure_case {
  const char *name;
  bool tetrahedral;
  std::vector<size_type> dropped;            // sub-simplices left out of the sub-mesh
  std::vector<std::vector<int>> sides;       // per level set, per sub-simplex
  std::vector<std::set<std::vector<size_type>>> recorded; // per level set
  closure_gap::kind_type kind;
  size_type simplex, face, level_set;
  std::vector<size_type> vertices;
};

const size_type none = size_type(-1);

const closure_case cases[] = {
    {"the corner's face recorded", true, {}, {{-1, 1, 1, 1}}, {{{4, 5, 6}}}, closure_gap::none, none, 0, none, {}},
    {"the corner's face left out", true, {}, {{-1, 1, 1, 1}}, {{}}, closure_gap::unrecorded, 0, 0, 0, {4, 5, 6}},
    {"a face within one side recorded", true, {}, {{-1, 1, 1, 1}}, {{{4, 5, 6}, {1, 5, 6}}}, closure_gap::one_sided,
     1, 0, 0, {1, 5, 6}},
    {"a side not known is not read", true, {}, {{-1, 0, 1, 1}}, {{}}, closure_gap::none, none, 0, none, {}},
    {"a hole inside the convex", true, {2}, {{-1, 1, 1}}, {{{4, 5, 6}}}, closure_gap::open, 1, 0, none, {1, 5, 6}},
    {"a hole at a face of the convex", true, {0}, {{1, 1, 1}}, {{}}, closure_gap::open, 0, 3, none, {4, 5, 6}},
    {"two level sets, both recorded", true, {}, {{-1, 1, 1, 1}, {-1, -1, -1, 1}}, {{{4, 5, 6}}, {{1, 2, 6}}},
     closure_gap::none, none, 0, none, {}},
    {"two level sets, the second left out", true, {}, {{-1, 1, 1, 1}, {-1, -1, -1, 1}}, {{{4, 5, 6}}, {}},
     closure_gap::unrecorded, 2, 0, 1, {1, 2, 6}},
    {"a face recorded on the wrong level set", true, {}, {{-1, 1, 1, 1}, {-1, -1, -1, 1}},
     {{{4, 5, 6}, {1, 2, 6}}, {{1, 2, 6}}}, closure_gap::one_sided, 2, 0, 0, {1, 2, 6}},
    {"a triangle's corner recorded", false, {}, {{-1, 1, 1}}, {{{3, 4}}}, closure_gap::none, none, 0, none, {}},
    {"a triangle's corner left out", false, {}, {{-1, 1, 1}}, {{}}, closure_gap::unrecorded, 0, 0, 0, {3, 4}},
    {"a triangle's hole", false, {1}, {{-1, 1}}, {{{3, 4}}}, closure_gap::open, 1, 2, none, {2, 3}},
};

TEST(CutClosure, FirstFaceLeavingASideOpen) {
  for (const closure_case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto &all = c.tetrahedral ? tetrahedra : triangles;
    std::vector<std::vector<size_type>> simplices;
    for (size_type s = 0; s < all.size(); ++s)
      if (std::find(c.dropped.begin(), c.dropped.end(), s) == c.dropped.end()) simplices.push_back(all[s]);
    const size_type nref = c.tetrahedral ? 4 : 3;
    const closure_gap gap = first_closure_gap(
        simplices, size_type(c.sides.size()), [&](size_type s, size_type q) { return c.sides[q][s]; },
        [&](size_type q, const std::vector<size_type> &fv) { return c.recorded[q].count(fv) != 0; },
        c.tetrahedral ? tetrahedron_constraints() : triangle_constraints(), nref);
    EXPECT_EQ(gap.kind, c.kind);
    if (c.kind == closure_gap::none) continue;
    EXPECT_EQ(gap.simplex, c.simplex);
    EXPECT_EQ(gap.face, c.face);
    EXPECT_EQ(gap.level_set, c.level_set);
    EXPECT_EQ(gap.vertices, c.vertices);
    // The face named is the one left out of that simplex.
    std::vector<size_type> fv;
    for (size_type k = 0; k < simplices[gap.simplex].size(); ++k)
      if (k != gap.face) fv.push_back(simplices[gap.simplex][k]);
    std::sort(fv.begin(), fv.end());
    EXPECT_EQ(fv, c.vertices);
  }
}

// A face shared by three sub-simplices (one of them doubled) closes nothing: the sub-mesh
// overlaps itself there.
TEST(CutClosure, FaceOfThreeSubSimplicesIsOpen) {
  std::vector<std::vector<size_type>> simplices = tetrahedra;
  simplices.push_back({4, 5, 6, 3});
  const closure_gap gap = first_closure_gap(
      simplices, 1, [](size_type s, size_type) { return s == 0 ? -1 : 1; },
      [](size_type, const std::vector<size_type> &fv) { return fv == std::vector<size_type>{4, 5, 6}; },
      tetrahedron_constraints(), 4);
  EXPECT_EQ(gap.kind, closure_gap::open);
  EXPECT_EQ(gap.vertices, (std::vector<size_type>{4, 5, 6}));
}

} // namespace

// The triangle less its corner at vertex 0, no sub-simplex on the corner: the face from
// 3 to 4 is open, unless the caller neglects what it cuts off (a corner the integration
// check passes).
TEST(CutClosure, CornerLeftOutIsOpenUnlessNeglected) {
  const std::vector<std::vector<size_type>> simplices = {triangles[1], triangles[2]};
  for (bool neglected : {false, true}) {
    SCOPED_TRACE(neglected ? "neglected" : "not neglected");
    std::vector<size_type> asked;
    const closure_gap gap = first_closure_gap(
        simplices, 1, [](size_type, size_type) { return 1; },
        [](size_type, const std::vector<size_type> &) { return false; }, triangle_constraints(), 3,
        [&](const std::vector<size_type> &fv) {
          asked = fv;
          return neglected;
        });
    EXPECT_EQ(asked, (std::vector<size_type>{3, 4}));
    EXPECT_EQ(gap.kind, neglected ? closure_gap::none : closure_gap::open);
  }
}
