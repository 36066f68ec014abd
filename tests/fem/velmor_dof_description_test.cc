// Dof descriptions: what each constructor records, interning (equal descriptions are one
// pointer), products, the comparisons the spaces use, and the refused indices.
#include <gtest/gtest.h>

#include <vector>

#include "bgeot_test_util.h"
#include "fem/velmor_dof_description.h"

namespace {

using namespace velmor;
using bgeot_test::message_of;

// Builds dof descriptions through their constructors and reads back the interned records, where
// comparing two references tells whether the descriptions are equal. kinds_of strips a record down
// to its kind numbers, one per coordinate, so that it can be compared with a literal list. The
// table of records is shared by the tests of the process, so its size is judged against a count
// read just before: a refused call has to leave that count as it was.
std::vector<std::int32_t> kinds_of(dof_description_ref d) {
  std::vector<std::int32_t> k;
  for (const auto &e : d->kinds) k.push_back(e.kind);
  return k;
}

TEST(DofDescription, ConstructorsRecordKindsAndFlags) {
  struct row {
    const char *name;
    dof_description_ref d;
    std::vector<std::int32_t> kinds;
    bool linkable, all_faces;
  };
  // The index arguments are zero-based axes: derivative (3, 1) marks the middle one of three
  // entries. Second derivative (1, 1) marks one entry, while (0, 1) marks both.
  const row rows[] = {
      {"lagrange 2", lagrange_dof_description(2), {0, 0}, true, false},
      {"lagrange degree 0", lagrange_degree0_dof_description(2), {0, 0}, false, true},
      {"discontinuous", discontinuous_lagrange_dof_description(3), {0, 0, 0}, false, false},
      {"bubble", bubble_dof_description(1), {4}, true, false},
      {"derivative 3,1", derivative_dof_description(3, 1), {0, 2, 0}, true, false},
      {"second derivative 1,1", second_derivative_dof_description(1, 1), {0, 7}, true, false},
      {"second derivative 0,1", second_derivative_dof_description(0, 1), {7, 7}, true, false},
      {"normal derivative", normal_derivative_dof_description(), {1, 1}, true, false},
      {"normal component", normal_component_dof_description(2), {8, 8}, true, false},
      {"edge component", edge_component_dof_description(3), {9, 9, 9}, true, false},
      {"global", global_dof_description(2), {6, 6}, false, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(kinds_of(r.d), r.kinds);
    EXPECT_EQ(r.d->linkable, r.linkable);
    EXPECT_EQ(r.d->all_faces, r.all_faces);
    EXPECT_EQ(r.d->coord_index, 0);
    EXPECT_EQ(r.d->enrichment_index, 0u);
    for (const auto &e : r.d->kinds) {
      EXPECT_EQ(e.hierarchical_degree, -1);
      EXPECT_EQ(e.hierarchical_level, 0);
    }
  }
}

TEST(DofDescription, EqualDescriptionsAreOnePointer) {
  dof_description_ref l2 = lagrange_dof_description(2);
  EXPECT_EQ(lagrange_dof_description(2), l2);
  dof_description_ref l3 = lagrange_dof_description(3);
  EXPECT_NE(l3, l2);
  // The cache now holds 3: asking for 2 again goes through the table.
  EXPECT_EQ(lagrange_dof_description(2), l2);
  EXPECT_NE(discontinuous_lagrange_dof_description(2), l2);
  // A record built by hand-made steps lands on the same entry.
  EXPECT_EQ(product_dof_description(lagrange_dof_description(1), lagrange_dof_description(1)), l2);
  // Degree -1 is what an untouched record holds, so setting it must find the old entry again. The
  // next line does the same for an enrichment taken to 3 and back to 0.
  EXPECT_EQ(hierarchical_degree_dof_description(l2, -1), l2);
  EXPECT_EQ(enriched_dof_description(enriched_dof_description(l2, 3), 0), l2);
  // Addresses stay valid while the table grows by many records.
  const std::uint32_t before = dof_description_count();
  // The results are dropped, as the table keeps the records. The count rises by exactly 200 as
  // long as nothing else in the process has enriched l3 with 1 to 200 before, since an equal
  // record is found and not added.
  for (std::uint32_t e = 1; e <= 200; ++e) enriched_dof_description(l3, e);
  EXPECT_EQ(dof_description_count(), before + 200);
  EXPECT_EQ(kinds_of(l2), (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(enriched_dof_description(l3, 150)->enrichment_index, 150u);
}

TEST(DofDescription, Products) {
  // Only h3 has a degree set; the product spreads its 3 over both entries, replacing the -1 of the
  // other factor.
  dof_description_ref h3 = hierarchical_degree_dof_description(lagrange_dof_description(1), 3);
  dof_description_ref p = product_dof_description(h3, lagrange_dof_description(1));
  ASSERT_EQ(p->kinds.size(), 2u);
  EXPECT_EQ(p->kinds[0].hierarchical_degree, 3);
  EXPECT_EQ(p->kinds[1].hierarchical_degree, 3);

  // The flags combine in opposite ways: one factor that is not linkable makes the product not
  // linkable, while one factor on all faces is enough to set all_faces.
  dof_description_ref lv = hierarchical_level_dof_description(bubble_dof_description(1), 2);
  dof_description_ref q = product_dof_description(lagrange_degree0_dof_description(1), lv);
  EXPECT_EQ(kinds_of(q), (std::vector<std::int32_t>{0, 4}));
  EXPECT_EQ(q->kinds[0].hierarchical_level, 2);
  EXPECT_FALSE(q->linkable);
  EXPECT_TRUE(q->all_faces);

  dof_description_ref e1 = enriched_dof_description(lagrange_dof_description(1), 1);
  // Read once both factors are interned, so the refused product alone could still change the
  // count.
  const std::uint32_t before = dof_description_count();
  EXPECT_EQ(message_of([&] { product_dof_description(e1, lagrange_dof_description(1)); }), "Invalid product of dof");
  EXPECT_EQ(dof_description_count(), before);
}

TEST(DofDescription, KindComparisons) {
  struct row {
    const char *name;
    dof_description_ref a, b;
    int compare;
    bool compatible;
  };
  dof_description_ref l2 = lagrange_dof_description(2), l3 = lagrange_dof_description(3);
  // compare is b minus a at the first difference: 4 - 0 for a bubble against Lagrange, 4 - 1 = 3
  // for the degrees. Compatibility is a separate question: it overlooks degrees, but needs equal
  // linkable flags and enrichments, which compare does not look at.
  const row rows[] = {
      {"trailing Lagrange entries", l2, l3, 0, true},
      {"Lagrange against bubble", l2, bubble_dof_description(2), 4, false},
      {"bubble against Lagrange", bubble_dof_description(2), l2, -4, false},
      {"trailing derivative in a", derivative_dof_description(3, 2), l2, -1, false},
      {"trailing derivative in b", l2, derivative_dof_description(3, 2), 1, false},
      {"hierarchical degrees", hierarchical_degree_dof_description(l2, 1), hierarchical_degree_dof_description(l2, 4),
       3, true},
      {"linkable differs", l2, discontinuous_lagrange_dof_description(2), 0, false},
      {"enrichment differs", l2, enriched_dof_description(l2, 1), 0, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(compare_dof_kinds(r.a, r.b), r.compare);
    EXPECT_EQ(dof_kinds_compatible(r.a, r.b), r.compatible);
  }
}

TEST(DofDescription, TableOrder) {
  dof_description_comp__ cmp;
  dof_description a, b;
  a.kinds.resize(1);
  b.kinds.resize(2);
  EXPECT_LT(cmp(a, b), 0); // a proper prefix first
  // Starting again from a leaves a single field different, so each sign belongs to that field.
  b = a;
  b.linkable = false;
  EXPECT_GT(cmp(a, b), 0); // not linkable first
  b = a;
  b.enrichment_index = 0x80000001u; // compared as a signed difference: 0 - b > 0
  // 0 - 0x80000001 wraps to 0x7fffffff, which is positive as a signed number; a plain unsigned
  // comparison would give the opposite sign.
  EXPECT_GT(cmp(a, b), 0);
  b = a;
  b.all_faces = true;
  EXPECT_LT(cmp(a, b), 0);
  EXPECT_EQ(cmp(a, a), 0);
}

TEST(DofDescription, IndicesOutOfRangeAreRefused) {
  // With two coordinates the valid axes are 0 and 1. The refusal has to come before a record is
  // interned, which the count at the end shows.
  const std::uint32_t before = dof_description_count();
  EXPECT_EQ(message_of([] { derivative_dof_description(2, 2); }), "out of range");
  EXPECT_EQ(message_of([] { second_derivative_dof_description(2, 0); }), "out of range");
  EXPECT_EQ(message_of([] { second_derivative_dof_description(0, 5); }), "out of range");
  EXPECT_EQ(dof_description_count(), before);
}

} // namespace
