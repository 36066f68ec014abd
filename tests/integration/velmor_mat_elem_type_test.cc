// Elementary term types: sharing by constituant list, size templates and their filling
// per convex, nonlinear terms on several elements, and the registry life of types.
#include <gtest/gtest.h>

#include <vector>

#include "bgeot_test_util.h"
#include "velmor_test_elements.h"
#include "integration/velmor_mat_elem_type.h"

namespace {

using namespace velmor;
using bgeot::multi_index;
using bgeot_test::message_of;
using bgeot_test::pt;
using velmor_test::vector_fem;

// A nonlinear factor of sizes (2, 3) that computes nothing.
struct idle_term : public nonlinear_elem_term {
  // Two different sizes, neither of them 1, so that they stand out from the entries of 1 in the
  // templates.
  multi_index s{2, 3};
  const multi_index &sizes() const override { return s; }
  void compute(const element_eval_context &, bgeot::base_tensor &) override {}
};

std::vector<constituant_kind> kinds(const term_type_handle &t) {
  std::vector<constituant_kind> k;
  for (const constituant &c : *t) k.push_back(c.kind);
  return k;
}

// Types are compared by handle: equal constituant lists must give the very same stored object, not
// just an equal one.
TEST(MatElemType, OneStoredTypePerConstituantList) {
  pfem p1 = fem_from_name("FEM_PK(2,1)"), p2 = fem_from_name("FEM_PK(2,2)");
  term_type_handle b1 = elementary_term_base(p1);
  EXPECT_EQ(elementary_term_base(p1), b1);
  EXPECT_NE(elementary_term_base(p2), b1);
  EXPECT_NE(elementary_term_grad(p1), b1);
  EXPECT_NE(elementary_term_grad_geotrans(true), elementary_term_grad_geotrans(false));
  EXPECT_EQ(elementary_term_unit_normal(), elementary_term_unit_normal());
  // The empty product is neutral; the order of factors matters.
  term_type_handle g2 = elementary_term_grad(p2);
  EXPECT_EQ(elementary_term_product(elementary_term_empty(), b1), b1);
  EXPECT_EQ(elementary_term_product(b1, elementary_term_empty()), b1);
  term_type_handle bg = elementary_term_product(b1, g2);
  EXPECT_EQ(elementary_term_product(b1, g2), bg);
  EXPECT_NE(elementary_term_product(g2, b1), bg);
  EXPECT_EQ(kinds(bg), (std::vector<constituant_kind>{BASE, GRAD}));
  EXPECT_TRUE(dal::exists_stored_object(bg));
}

TEST(MatElemType, TemplatesAndSizesOnAConvex) {
  pfem p2 = fem_from_name("FEM_PK(2,2)"), p3 = fem_from_name("FEM_PK(3,1)"), v(new vector_fem);
  struct row {
    term_type_handle type;
    multi_index tmpl, sizes;
  };
  // A template holds 1 where the function count goes, and sizes() puts the element's count there:
  // the Hessian on P1 tetrahedra goes from (1, 9) to (4, 9), 9 being 3 x 3 second derivatives. The
  // normal and the transformation gradient keep their 1s, so filling must follow the constituants
  // and not the value 1.
  const row rows[] = {
      {elementary_term_base(p2), {1}, {6}},
      {elementary_term_grad(p3), {1, 3}, {4, 3}},
      {elementary_term_hessian(p3), {1, 9}, {4, 9}},
      {elementary_term_base(v), {1, 2}, {2, 2}},
      {elementary_term_grad(v), {1, 2, 2}, {2, 2, 2}},
      {elementary_term_hessian(v), {1, 2, 4}, {2, 2, 4}},
      {elementary_term_unit_normal(), {1}, {1}},
      {elementary_term_grad_geotrans(false), {1, 1}, {1, 1}},
      // The function count of the base factor lands in the third entry.
      {elementary_term_product(elementary_term_grad_geotrans(true), elementary_term_base(p2)), {1, 1, 1}, {1, 1, 6}},
      {elementary_term_product(elementary_term_grad(v), elementary_term_hessian(p2)), {1, 2, 2, 1, 4}, {2, 2, 2, 6, 4}},
      {elementary_term_empty(), {}, {}},
  };
  for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].type->size_template, rows[i].tmpl);
    EXPECT_EQ(rows[i].type->sizes(0), rows[i].sizes);
  }
}

TEST(MatElemType, NonlinearTermOnSeveralElements) {
  idle_term term;
  pfem a = fem_from_name("FEM_PK(2,1)"), b = fem_from_name("FEM_PK(2,2)"), c = fem_from_name("FEM_PK(2,3)");
  term_type_handle t = mat_elem_nonlinear(&term, {a, b, c});
  ASSERT_EQ(t->size(), 3u);
  // The parts are stored from last to first, with the main element a, part 0, at the end. Its
  // place carries the term's own sizes (2, 3), after a 1 for each auxiliary part, which gives (1,
  // 1, 2, 3).
  const std::uint32_t parts[] = {2, 1, 0};
  const pfem elements[] = {c, b, a};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*t)[k].kind, NONLINEAR);
    EXPECT_EQ((*t)[k].part_number, parts[k]);
    EXPECT_EQ((*t)[k].element, elements[k]);
    EXPECT_EQ((*t)[k].nonlinear_term, &term);
  }
  EXPECT_EQ(t->size_template, (multi_index{1, 1, 2, 3}));
  // Auxiliary parts count one index each and the term its own sizes.
  EXPECT_EQ(elementary_term_product(t, elementary_term_base(a))->sizes(0), (multi_index{1, 1, 2, 3, 3}));
  EXPECT_EQ(mat_elem_nonlinear(&term, {a, b, c}), t);
  idle_term other;
  // The address of the term is part of the identity: a second term of the same class and sizes
  // gets a type of its own.
  EXPECT_NE(mat_elem_nonlinear(&other, {a, b, c}), t);
  const std::size_t stored = dal::nb_stored_objects();
  // An empty list has no main element to carry the sizes. The call must fail before anything is
  // stored.
  EXPECT_EQ(message_of([&] { mat_elem_nonlinear(&term, {}); }), "mat_elem_nonlinear with no pfem!");
  EXPECT_EQ(dal::nb_stored_objects(), stored);
}

TEST(MatElemType, TypesLeaveTheRegistryWithTheirElementOrTerm) {
  // An element stored under a key of its own, so that the test may delete it.
  pfem pf(new vector_fem);
  dal::add_stored_object(new dal::simple_key<int>(42), pf, dal::STANDARD_STATIC_OBJECT);
  term_type_handle b = elementary_term_base(pf);
  term_type_handle bn = elementary_term_product(b, elementary_term_unit_normal());
  term_type_handle n = elementary_term_unit_normal();
  // Deleting the element must take along the types that depend on it, the product included, while
  // the normal does not involve it and stays. The handles b and bn still hold their types, so it
  // is the registration that ends, not the objects.
  dal::del_stored_object(pf);
  EXPECT_FALSE(dal::exists_stored_object(b));
  EXPECT_FALSE(dal::exists_stored_object(bn));
  EXPECT_TRUE(dal::exists_stored_object(n));

  // Declared outside the block so that the handles outlive the term and can still be looked up
  // after it is gone.
  term_type_handle nl, with_base;
  {
    // The end of the block destroys the term, which must remove both types from the registry.
    // Otherwise a later term at the same address could be matched with a type made for this one.
    idle_term term;
    nl = mat_elem_nonlinear(&term, {fem_from_name("FEM_PK(2,1)")});
    with_base = elementary_term_product(elementary_term_base(fem_from_name("FEM_PK(2,1)")), nl);
    EXPECT_TRUE(dal::exists_stored_object(nl));
  }
  EXPECT_FALSE(dal::exists_stored_object(nl));
  EXPECT_FALSE(dal::exists_stored_object(with_base));
}

} // namespace
