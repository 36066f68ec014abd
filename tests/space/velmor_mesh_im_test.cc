/*
 * Checks how a table of integration methods, one slot per convex of a mesh, is filled, queried,
 * written and read. The tests build a small mesh, link a mesh_im to it, change one of the two and
 * compare card, method handles, version number or error text. The link matters throughout: queries
 * made after the mesh has changed must show its present convexes, and a mesh_im without a mesh
 * refuses work. A null method handle stands for "no method", both as an argument that removes and
 * as a query result.
 */
#include "space/velmor_mesh_im.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "bgeot_test_util.h"
#include "geometry/bgeot_geometric_trans.h"
#include "mesh/velmor_mesh.h"
#include "velmor_mesh_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using bgeot_test::pt;
using mesh_test::two_triangles;

namespace {

pintegration_method im(const char *name) { return integration_method_from_name(name); }

std::string text_of(const mesh_im &mim) {
  std::ostringstream o;
  mim.write_text(o);
  return o.str();
}

// Two triangles and one quadrilateral beside them.
void mixed_mesh(mesh &m) {
  // The triangles go in first, so they take numbers 0 and 1 and the quadrilateral gets number 2,
  // which the tests below use literally. Points 1 and 3 are reused from the triangles, which makes
  // the quadrilateral share an edge with them.
  two_triangles(m);
  size_type q[4] = {1, m.add_point(pt({2, 0})), 3, m.add_point(pt({2, 1}))};
  m.add_convex(bgeot::parallelepiped_geotrans(2, 1), q);
}

} // namespace

TEST(MeshIm, AssignmentsChangeTheVersionOnlyWhenSomethingChanges) {
  mesh m;
  two_triangles(m);
  mesh_im mim(m);
  const auto v0 = mim.version_number();
  mim.assign_method(0, im("IM_TRIANGLE(3)"));
  const auto v1 = mim.version_number();
  EXPECT_GT(v1, v0);
  mim.assign_method(0, im("IM_TRIANGLE(3)"));
  EXPECT_EQ(mim.version_number(), v1);
  // Convex 1 holds nothing yet, so removing its method is no change and the version must stay.
  mim.assign_method(1, pintegration_method());
  EXPECT_EQ(mim.version_number(), v1);
  mim.assign_method(0, pintegration_method());
  EXPECT_GT(mim.version_number(), v1);
  EXPECT_EQ(mim.convex_index().card(), 0u);
  // A number far beyond the mesh yields a null handle, not an error.
  EXPECT_FALSE(mim.method_of_convex(100000));
  // The same through a set of convexes: the set assigned again changes nothing.
  const pintegration_method t3 = im("IM_TRIANGLE(3)");
  const auto v2 = mim.version_number();
  mim.assign_method(m.convex_index(), t3);
  const auto v3 = mim.version_number();
  EXPECT_GT(v3, v2);
  for (size_type cv : m.convex_index()) EXPECT_EQ(mim.method_of_convex(cv), t3) << cv;
  mim.assign_method(m.convex_index(), t3);
  EXPECT_EQ(mim.version_number(), v3);
  mim.assign_method(m.convex_index(), pintegration_method());
  EXPECT_GT(mim.version_number(), v3);
  EXPECT_EQ(mim.convex_index().card(), 0u);
}

TEST(MeshIm, RefusedAssignments) {
  mesh m;
  mixed_mesh(m);
  mesh_im unlinked;
  mesh_im mim(m);
  struct {
    std::function<void()> f;
    const char *message;
  } cases[] = {
      {[&] { unlinked.assign_method(0, im("IM_TRIANGLE(3)")); }, "Uninitialized mesh_im"},
      {[&] {
         // The block is well formed and empty, so the refusal can only come from the missing mesh
         // link.
         std::istringstream s("BEGIN MESH_IM END MESH_IM");
         unlinked.read_text(s);
       },
       "Uninitialized mesh_im"},
      {[&] { mim.assign_method(2, im("IM_TRIANGLE(3)")); },
       "Incompatibility between integration method IM_TRIANGLE(3) and mesh element GT_QK(2,1)"},
      {[&] { mim.assign_method(7, im("IM_TRIANGLE(3)")); }, "Convex 7 is not part of the mesh"},
      {[&] { mim.assign_method(m.convex_index(), dim_type(255)); }, "im_degree==-1"},
      {[&] { mim.attach_mesh(m); }, "mesh_im already initialised with a mesh"},
  };
  for (auto &c : cases) EXPECT_EQ(message_of(c.f), c.message);
  // The refused calls above must leave no partial result behind.
  EXPECT_EQ(mim.convex_index().card(), 0u);
  // A set whose last convex does not fit changes nothing.
  EXPECT_EQ(message_of([&] { mim.assign_method(m.convex_index(), im("IM_TRIANGLE(3)")); }),
            "Incompatibility between integration method IM_TRIANGLE(3) and mesh element GT_QK(2,1)");
  // Convexes 0 and 1 would accept the triangle method and come before the quadrilateral. A card of
  // 0 therefore shows that the set is accepted or refused as a whole.
  EXPECT_EQ(mim.convex_index().card(), 0u);
  // The empty method fits any convex.
  mim.assign_method(2, no_integration_method());
  EXPECT_TRUE(mim.convex_index().is_in(2));
}

TEST(MeshIm, DegreeGivesEachConvexItsClassicalMethod) {
  mesh m;
  mixed_mesh(m);
  mesh_im mim(m);
  // The dim_type argument picks the overload taking a degree. Each convex then gets a method
  // suited to its own geometric transformation, so one call serves triangles and quadrilateral
  // alike.
  mim.assign_method(m.convex_index(), dim_type(4));
  for (size_type cv : m.convex_index())
    EXPECT_EQ(mim.method_of_convex(cv), classical_approx_integration(m.trans_of_convex(cv), 4)) << cv;
  EXPECT_FALSE(mim.default_method());
}

TEST(MeshIm, FollowsTheMesh) {
  mesh m;
  two_triangles(m);
  mesh_im mim(m);
  const pintegration_method t3 = im("IM_TRIANGLE(3)"), t5 = im("IM_TRIANGLE(5)");
  // Without a convex set, the method goes to the present convexes and also becomes the default for
  // later ones.
  mim.assign_method(t3);
  EXPECT_EQ(mim.default_method(), t3);
  // An added convex receives the default; a deleted one loses its method.
  size_type p[3] = {0, 3, m.add_point(pt({-1, 0}))};
  const size_type added = m.add_convex(bgeot::simplex_geotrans(2, 1), p);
  // Deleting after the addition guarantees that the new convex cannot have taken number 0, so the
  // two checks below concern different convexes.
  m.sup_convex(0);
  EXPECT_FALSE(mim.convex_index().is_in(0));
  EXPECT_TRUE(mim.convex_index().is_in(added));
  EXPECT_EQ(mim.method_of_convex(added), t3);
  // A changed convex receives the default again, or loses its method without default.
  mim.assign_method(1, t5);
  m.swap_convex(1, 5);
  // The stored table is read as it is: a query synchronises first.
  EXPECT_TRUE(mim.convex_index().is_in(5));
  // Convex 1 held t5 before the swap. Finding t3 under number 5 shows that the method did not
  // travel with the convex.
  EXPECT_EQ(mim.method_of_convex(5), t3);
  mim.set_default_method(pintegration_method());
  m.swap_convex(5, 1);
  EXPECT_FALSE(mim.convex_index().is_in(1));
  EXPECT_FALSE(mim.convex_index().is_in(5));
  // Without default, a convex added later stays without method.
  size_type q[3] = {1, 3, m.add_point(pt({2, 2}))};
  const size_type other = m.add_convex(bgeot::simplex_geotrans(2, 1), q);
  EXPECT_FALSE(mim.convex_index().is_in(other));
}

TEST(MeshIm, DefaultThatDoesNotFitLeavesTheConvexWithoutMethod) {
  mesh m;
  two_triangles(m);
  mesh_im mim(m);
  mim.assign_method(im("IM_TRIANGLE(3)"));
  size_type q[4] = {1, m.add_point(pt({2, 0})), 3, m.add_point(pt({2, 1}))};
  const size_type quad = m.add_convex(bgeot::parallelepiped_geotrans(2, 1), q);
  EXPECT_FALSE(mim.convex_index().is_in(quad));
  // Only the two triangles count: the misfit is passed over silently and their methods stay.
  EXPECT_EQ(mim.convex_index().card(), 2u);
}

TEST(MeshIm, TextRoundTrip) {
  mesh m;
  mixed_mesh(m);
  mesh_im mim(m);
  EXPECT_EQ(text_of(mim), "\nBEGIN MESH_IM\n\nEND MESH_IM\n");
  mim.assign_method(0, im("IM_TRIANGLE(3)"));
  mim.assign_method(2, im("IM_QUAD(3)"));
  // Convex 1 has no method and so gets no line in the text.
  const std::string t = text_of(mim);
  EXPECT_EQ(t, "\nBEGIN MESH_IM\n\n CONVEX 0 'IM_TRIANGLE(3)'\n CONVEX 2 'IM_QUAD(3)'\n"
               "END MESH_IM\n");
  // A mesh written before the block is skipped; lower case, comments, blank lines and
  // unquoted names are read.
  std::stringstream s;
  m.write_body(s);
  s << t;
  mesh_im back(m);
  back.read_text(s);
  EXPECT_EQ(text_of(back), t);
  std::istringstream loose("begin mesh_im\n\n% a comment\n convex 2 IM_QUAD(3)\n"
                           "  CONVEX 0 'im_triangle(3)'\nend mesh_im trailing words are not read");
  back.read_text(loose);
  // Convex 2 was read before convex 0 and one name was in lower case, yet the output is in convex
  // order with the method's own spelling.
  EXPECT_EQ(text_of(back), t);
  std::istringstream empty("\nBEGIN MESH_IM\n\nEND MESH_IM\n");
  // The object still holds two methods here, so a card of 0 shows that reading replaces the old
  // content instead of merging into it.
  back.read_text(empty);
  EXPECT_EQ(back.convex_index().card(), 0u);
}

TEST(MeshIm, MalformedTexts) {
  mesh m;
  two_triangles(m);
  mesh_im mim(m);
  // The field kept is the number of convexes with a method after the failed read: entries stored
  // before the error stay. The pos in a message is the offset just after the bad token, e.g. x1
  // occupies offsets 21 and 22, giving 23.
  struct {
    const char *text;
    const char *message;
    size_type kept;
  } cases[] = {
      {"BEGIN MESH_IM CONVEX 0 'IM_TRIANGLE(3)'", "Unexpected end of stream (missing BEGIN MESH_IM/END MESH_IM ?)", 1},
      {"no block at all", "Unexpected end of stream (missing BEGIN MESH_IM/END MESH_IM ?)", 0},
      {"BEGIN MESH_IM CONVEX 1 'IM_TRIANGLE(3)' CONVEX 9 'IM_TRIANGLE(3)'",
       "Convex 9 does not exist, are you sure that the mesh attached to this object is right one ?", 1},
      // A convex number without digits is a corrupted line, not convex 0.
      {"BEGIN MESH_IM CONVEX x1 'IM_TRIANGLE(3)' END", "Unexpected token 'X1' [pos=23]", 0},
      {"BEGIN MESH_IM CONVEX 0 'IM_TRIANGLE(3)' FACE 1", "Unexpected token 'FACE' [pos=44]", 1},
      {"BEGIN MESH_IM CONVEX 0 'IM_NOTHING(3)' END", "Unknown method: IM_NOTHING(3)", 0},
      {"BEGIN MESH_IM CONVEX 0 'IM_QUAD(3)' END",
       "Incompatibility between integration method IM_QUAD(3) and mesh element GT_PK(2,1)", 0},
  };
  for (auto &c : cases) {
    // Gives each case an old method to lose. Where kept is 0 it has gone although the read failed,
    // even when no BEGIN was found.
    mim.assign_method(1, im("IM_TRIANGLE(5)"));
    std::istringstream s(c.text);
    EXPECT_EQ(message_of([&] { mim.read_text(s); }), c.message) << c.text;
    EXPECT_EQ(mim.convex_index().card(), c.kept) << c.text;
  }
  EXPECT_EQ(message_of([&] { mim.read_text(std::string("/nonexistent/dir/x.mim")); }),
            "mesh_im file '/nonexistent/dir/x.mim' does not exist");
}

TEST(MeshIm, ClearAndMemsize) {
  mesh m;
  two_triangles(m);
  mesh_im mim(m);
  // Baseline taken before any assignment, so that the growth caused by stored methods can be seen.
  const std::size_t empty = mim.memsize();
  EXPECT_GE(empty, 248u);
  mim.assign_method(im("IM_TRIANGLE(3)"));
  EXPECT_GT(mim.memsize(), empty);
  const auto v = mim.version_number();
  mim.clear();
  EXPECT_EQ(mim.convex_index().card(), 0u);
  EXPECT_GT(mim.version_number(), v);
}

// However many convexes hold a method, the object holds it once, and lets it go when no
// convex holds it any more: built methods must not outlive their last convex.
TEST(MeshIm, AMethodIsHeldOnceAndLetGoWithItsLastConvex) {
  mesh m;
  for (size_type i = 0; i < 6; ++i) {
    size_type p[3] = {m.add_point(pt({double(i), 0})), m.add_point(pt({double(i) + 1, 0})),
                      m.add_point(pt({double(i), 1}))};
    m.add_convex(bgeot::simplex_geotrans(2, 1), p);
  }
  const pintegration_method a = im("IM_TRIANGLE(3)"), b = im("IM_TRIANGLE(5)");
  // Counts are compared with these starting values, because the handles a and b, and possibly
  // other holders, already own references.
  const int ra = a->pointer_ref_count(), rb = b->pointer_ref_count();
  mesh_im mim(m);
  dal::bit_vector evens;
  for (size_type cv : m.convex_index())
    if (cv % 2 == 0) evens.add(cv);
  // held_a and held_b are the references the mesh_im itself should own: 1 while some convex uses
  // the method, else 0, whatever the number of convexes.
  struct step { const char *what; bool all, to_a; int held_a, held_b; };
  const step steps[] = {
      {"a on every convex", true, true, 1, 0},
      {"b on the even ones", false, false, 1, 1},
      {"a on the even ones again", false, true, 1, 0},
      {"b on every convex", true, false, 0, 1},
  };
  // Mirror of the assignment, indexed by convex number. Its handles own references too, which the
  // checks must add.
  std::vector<pintegration_method> expected(m.convex_index().last_true() + 1);
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    const pintegration_method &p = s.to_a ? a : b;
    mim.assign_method(s.all ? m.convex_index() : evens, p);
    for (size_type cv : s.all ? m.convex_index() : evens) expected[cv] = p;
    // After the second step, convexes 0, 2 and 4 hold b and the others a, so expected has three
    // copies of each and both counts stand at start + 1 + 3.
    EXPECT_EQ(a->pointer_ref_count(), ra + s.held_a + int(std::count(expected.begin(), expected.end(), a)));
    EXPECT_EQ(b->pointer_ref_count(), rb + s.held_b + int(std::count(expected.begin(), expected.end(), b)));
    for (size_type cv : m.convex_index()) EXPECT_EQ(mim.method_of_convex(cv), expected[cv]) << cv;
  }
  mim.assign_method(3, pintegration_method());
  EXPECT_EQ(mim.convex_index().card(), 5u);
  EXPECT_FALSE(mim.method_of_convex(3));
  // The mirror's copies must go first, otherwise they would keep the count of b above its starting
  // value.
  expected.clear();
  mim.clear();
  EXPECT_EQ(b->pointer_ref_count(), rb);
}

TEST(MeshIm, DestroyedMeshInvalidatesTheAssignment) {
  auto m = std::make_unique<mesh>();
  two_triangles(*m);
  mesh_im mim(*m);
  // The mesh dies before the mesh_im linked to it; the next query must raise an error and not
  // reach into the destroyed mesh.
  m.reset();
  EXPECT_EQ(message_of([&] { mim.convex_index(); }), "Invalid context");
}
