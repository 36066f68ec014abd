// Identifier tables of shared descriptors: ids handed out in order of first request, stable,
// found back from the id, and holding their descriptors alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "geometry/bgeot_convex_structure.h"
#include "core/dal_static_stored_objects.h"
#include "interface/core/velmorint_id_tables.h"

using namespace velmorint;

namespace {

// A bare descriptor: the table only needs counted references and addresses.
struct test_descriptor : virtual public dal::static_stored_object {};
typedef descriptor_id_table<test_descriptor> table_type;
typedef table_type::pointer pointer;

TEST(IdTable, IdsFollowTheOrderOfFirstRequestAndStay) {
  table_type t;
  pointer a(new test_descriptor), b(new test_descriptor);
  EXPECT_EQ(t.id_of(b), 0u);
  EXPECT_EQ(t.id_of(a), 1u);
  EXPECT_EQ(t.id_of(b), 0u);
  EXPECT_EQ(t.id_of(a), 1u);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at(0), b);
  EXPECT_EQ(t.at(1), a);
}

TEST(IdTable, AnIdNeverHandedOutGivesAnEmptyReference) {
  table_type t;
  EXPECT_FALSE(t.at(0));
  EXPECT_FALSE(t.at(0xFFFFFFFFu));
  pointer a(new test_descriptor);
  t.id_of(a);
  EXPECT_FALSE(t.at(1));
  EXPECT_FALSE(t.at(40)); // beyond the first block of slots
  EXPECT_TRUE(t.index().is_in(0));
  EXPECT_FALSE(t.index().is_in(1));
}

TEST(IdTable, TheTableKeepsItsDescriptorsAlive) {
  table_type t;
  pointer a(new test_descriptor);
  const test_descriptor *raw = a.get();
  t.id_of(a);
  EXPECT_EQ(a->pointer_ref_count(), 2);
  a.reset();
  // Still reachable through its id: the sanitizer build would catch a freed descriptor.
  ASSERT_EQ(t.at(0).get(), raw);
  EXPECT_EQ(t.at(0)->pointer_ref_count(), 2); // the table's reference and the returned one
}

TEST(IdTable, ManyDescriptorsAreFoundBackWhateverTheirAddresses) {
  // Enough for several blocks of slots and a deep balanced tree; requests come in address
  // order (the worst case for an unbalanced tree) and in creation order.
  table_type t;
  std::vector<pointer> d;
  for (int k = 0; k < 5000; ++k) d.emplace_back(new test_descriptor);
  std::vector<pointer> sorted = d;
  std::sort(sorted.begin(), sorted.end(), [](const pointer &x, const pointer &y) { return x.get() < y.get(); });
  for (size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(t.id_of(sorted[k]), id_type(k));
  for (size_t k = 0; k < sorted.size(); ++k) {
    ASSERT_EQ(t.id_of(sorted[k]), id_type(k));
    ASSERT_EQ(t.at(id_type(k)), sorted[k]);
  }
  EXPECT_EQ(t.size(), 5000u);
  pointer extra(new test_descriptor);
  EXPECT_EQ(t.id_of(extra), 5000u);
}

TEST(IdTable, ANullDescriptorIsAnInternalError) {
  table_type t;
  EXPECT_THROW(t.id_of(pointer()), velmorint_error);
  EXPECT_EQ(t.size(), 0u);
}

TEST(ConvexStructureIdTable, OneProcessTableOfConvexStructures) {
  descriptor_id_table<bgeot::convex_structure> &t = convex_structure_id_table();
  EXPECT_EQ(&t, &convex_structure_id_table());
  bgeot::pconvex_structure tri = bgeot::simplex_structure(2), quad = bgeot::parallelepiped_structure(2);
  const id_type first = t.id_of(tri), second = t.id_of(quad);
  EXPECT_NE(first, second);
  // The builders return one object per request, so the same structure keeps its id.
  EXPECT_EQ(convex_structure_id_table().id_of(bgeot::simplex_structure(2)), first);
  EXPECT_EQ(t.at(first), tri);
  EXPECT_EQ(t.at(second), quad);
  EXPECT_FALSE(t.at(t.size()));
}

} // namespace
