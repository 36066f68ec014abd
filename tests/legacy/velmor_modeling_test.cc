/*
 * Exercises the bricks, their parameters and the model state on small one-dimensional spaces, with
 * results worked out by hand or by dense products. Bricks are stacked by pointer into chains.
 * Asking a chain for its counts brings them up to date, and computing on it walks the sub-bricks
 * at the offsets those counts give. Parameters hold a field over a space and tell their brick when
 * they change. A model state is sized from a brick, filled with a matrix and a residual, and only
 * then reduced; its unreduced solution comes last. Refusals are compared by their exact message.
 */
#include "legacy/velmor_modeling.h"

#include <gtest/gtest.h>

#include "velmor_legacy_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using legacy_test::line_space;
using legacy_test::members;
using brick = legacy_test::test_brick<standard_model_state>;


TEST(BrickChain, CountsPositionsFlagsAndMixedUnknowns) {
  line_space s10(10), s5(5), s3(3);
  brick a(&s10.mf, {});
  brick b(&s5.mf, {}, 0, {4}, false); // space of 5 dofs, unknown 4 mixed
  // Offsets follow the order of the list: a takes 0 to 9, b 10 to 14, top's own space 15 to 17 and
  // its two additional unknowns 18 and 19.
  brick top(&s3.mf, {&a, &b}, 2, {19});
  // Own space after the sub-bricks, additional unknowns last.
  EXPECT_EQ(top.nb_dof(), 10u + 5 + 3 + 2);
  EXPECT_EQ(top.nb_constraints(), 0u);
  ASSERT_EQ(top.nb_chain_mesh_fems(), 3u);
  EXPECT_EQ(top.get_chain_mesh_fem_position(0), 0u);
  EXPECT_EQ(top.get_chain_mesh_fem_position(1), 10u);
  EXPECT_EQ(top.get_chain_mesh_fem_position(2), 15u);
  EXPECT_EQ(&top.get_chain_mesh_fem(1), &s5.mf);
  // b's unknown 4 is 14 on top; top's own mixed indices are not shifted.
  EXPECT_EQ(members(top.mixed_variables()), (std::vector<size_type>{14, 19}));
  // One sub-brick that is not coercive is enough: b was built with false, and top inherits it
  // although a is coercive.
  EXPECT_FALSE(top.is_coercive());
  EXPECT_TRUE(a.is_coercive());
  EXPECT_TRUE(top.is_linear() && top.is_symmetric());
  EXPECT_EQ(top.dim(), 1u);

  // A second recount appends nothing twice.
  top.change_context();
  EXPECT_EQ(top.nb_dof(), 20u);
  EXPECT_EQ(top.chain_mesh_fems().size(), 3u);
  EXPECT_EQ(top.chain_mesh_ims().size(), 0u);
  EXPECT_EQ(members(top.mixed_variables()).size(), 2u);
}

TEST(BrickChain, BoundaryKindsAndRecountOnSpaceChange) {
  line_space s4(4), s3(3);
  brick a(&s4.mf, {});
  a.add_boundary(0, 1, 3);
  a.add_boundary(0, 2, 3);
  brick top(&s3.mf, {&a});
  // Index 0 counts in top's chain, where it is a's space. Only boundary 1 changes from 3 to 1;
  // boundary 2 keeps the 3 that came from a.
  top.add_boundary(0, 1, 1); // overrides what the sub-brick recorded
  const auto &info = top.chain_mesh_fems_info();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].brick_ident, 111u);
  EXPECT_EQ(info[0].boundaries, (std::map<size_type, size_type>{{1, 1}, {2, 3}}));
  EXPECT_TRUE(info[1].boundaries.empty());

  // A change of the sub-brick's space reaches the top of the chain.
  EXPECT_EQ(top.nb_dof(), 7u);
  s4.mf.set_classical_element(2);
  // Four dofs at degree 1 are three segments, so degree 2 gives 7. With top's 3 that makes 10, and
  // top's own space now starts at 7 instead of 4. No explicit recount is asked for: nb_dof does
  // it.
  EXPECT_EQ(top.nb_dof(), 4u + 3 + 3);
  EXPECT_EQ(top.get_chain_mesh_fem_position(1), 7u);
}

TEST(BrickChain, WalkComputesDeepestFirstAtRunningOffsets) {
  line_space s2(2), s3(3), s4(4);
  std::vector<std::string> log;
  brick a(&s2.mf, {}), b(&s3.mf, {}, 1), mid(nullptr, {&b}), top(&s4.mf, {&a, &mid});
  a.name = "a", b.name = "b", mid.name = "mid", top.name = "top";
  for (brick *x : {&a, &b, &mid, &top}) x->log = &log;
  standard_model_state ms(top);
  top.compute_tangent_matrix(ms, 0, 0);
  // The two numbers are the first unknown and the first constraint. a fills 0 and 1, so mid starts
  // at 2; having no space of its own, it shares that start with b. top is logged last but at 0,
  // since its range includes its sub-bricks.
  EXPECT_EQ(log, (std::vector<std::string>{"a T 0 0", "b T 2 0", "mid T 2 0", "top T 0 0"}));
  EXPECT_EQ(b.first_index(), 2u);
  log.clear();
  top.compute_residual(ms);
  EXPECT_EQ(log.front(), "a R 0 0");
  // b's additional unknown is counted right after its space: 2 for a, 3 + 1 for b, 4 for top.
  EXPECT_EQ(ms.tangent_matrix().nrows(), 2u + 3 + 1 + 4);
}

TEST(BrickChain, ChainWithoutSpace) {
  brick empty(nullptr, {}, 3);
  EXPECT_EQ(empty.nb_dof(), 3u);
  // Additional unknowns alone can be counted, but the dimension has to come from a space.
  EXPECT_EQ(message_of([&] { empty.dim(); }), "no mesh_fem in this brick chain");
}

TEST(BrickChain, DestroyedSubBrickInvalidatesTheChain) {
  line_space s2(2);
  auto a = std::make_unique<brick>(&s2.mf, std::vector<mdbrick_abstract<standard_model_state> *>{});
  brick top(nullptr, {a.get()});
  // top still holds the raw pointer here, so the count must be refused before anything is read
  // through it.
  a.reset();
  EXPECT_EQ(message_of([&] { top.nb_dof(); }), "Invalid context");
}

TEST(BrickParameter, Reshape) {
  line_space s(3);
  brick b(&s.mf, {});
  // The first zero ends the list of sizes: {3, 0, 2, 0} gives {3}, and the 2 after the zero is
  // ignored. With no size left the field is a scalar, whose size is the empty product 1.
  struct row {
    size_type n, m, p, q;
    std::vector<std::uint16_t> sizes;
    size_type fsize;
  } rows[] = {{0, 0, 0, 0, {}, 1}, {3, 0, 2, 0, {3}, 3}, {2, 2, 0, 0, {2, 2}, 4}, {1, 2, 3, 4, {1, 2, 3, 4}, 24}};
  for (const row &r : rows) {
    b.c.reshape(r.n, r.m, r.p, r.q);
    EXPECT_EQ(b.c.fsizes(), r.sizes);
    EXPECT_EQ(b.c.fsize(), r.fsize);
  }
}

TEST(BrickParameter, SetFullConstantAndFollowingTheSpace) {
  line_space s(3);
  brick b(&s.mf, {});
  mdbrick_parameter<std::vector<double>> p("p", s.mf, &b, 2);
  // Constructing the parameter with &b is enough to register it under its name.
  EXPECT_EQ(b.get_param("p"), &p);
  EXPECT_EQ(message_of([&] { p.get(); }), "Parameter p is not initialized");

  p.set(s.mf, {1, 2, 3, 4, 5, 6});
  EXPECT_FALSE(p.is_constant());
  EXPECT_EQ(p.get(), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  // The length decides how a value is read: 6 = 2 x 3 dofs is a full field, 2 is one field
  // repeated at the dofs.
  p.set(s.mf, {7, 8});
  EXPECT_TRUE(p.is_constant());
  EXPECT_EQ(p.get(), (std::vector<double>{7, 8, 7, 8, 7, 8}));
  // A constant field follows the space's dof count...
  s.mf.set_classical_element(2);
  EXPECT_EQ(p.get().size(), 10u);
  EXPECT_EQ(p.get()[9], 8);
  // ...a full one does not.
  p.set(s.mf, std::vector<double>(10, 1.0));
  // The space returns to 3 dofs while the stored array keeps its 10 values. The mismatch is
  // reported by get, not when the space changes.
  s.mf.set_classical_element(1);
  EXPECT_EQ(message_of([&] { p.get(); }),
            "invalid dimension for brick parameter 'p', expected an array of size 6=2x3, got an array of size 10");

  mdbrick_parameter<std::vector<double>> nospace("q", &b);
  EXPECT_EQ(message_of([&] { nospace.get(); }), "no mesh fem assigned to the parameter q");
}

TEST(BrickParameter, RefusedValueChangesNothing) {
  line_space s(3), other(5);
  brick b(&s.mf, {});
  b.c.set(s.mf, {2, 3, 4});
  // Setting a value marks the brick modified, so the mark is cleared first; otherwise the checks
  // after the refused set would prove nothing.
  b.parameters_set_uptodate();
  EXPECT_FALSE(b.parameters_is_any_modified());
  const size_type before = b.nb_dof();
  // Neither the value, nor the space, nor the counts move on a wrong size.
  EXPECT_EQ(message_of([&] { b.c.set(other.mf, {1, 2}); }),
            "inconsistent param value for 'c', expected a ()x5 field, got a vector with 2 elements");
  EXPECT_EQ(&b.c.get_mesh_fem(), &s.mf);
  EXPECT_EQ(b.c.get(), (std::vector<double>{2, 3, 4}));
  EXPECT_FALSE(b.parameters_is_any_modified());
  EXPECT_EQ(b.nb_dof(), before);
  EXPECT_TRUE(b.is_context_valid());

  // A new space is accepted with its value and marks the brick changed.
  b.c.set(other.mf, {1, 1, 1, 1, 1});
  EXPECT_TRUE(b.parameters_is_any_modified());
  // Checked before any call to nb_dof, which would recount and make the context valid again.
  EXPECT_FALSE(b.is_context_valid());
}

TEST(BrickParameter, DiagonalAndConstant) {
  line_space s(2);
  brick b(&s.mf, {});
  mdbrick_parameter<std::vector<double>> m("m", s.mf, &b);
  m.reshape(3, 3);
  // A 3 x 3 field has 9 entries and the space 2 dofs, so the result is the same diagonal block
  // twice, 18 values.
  m.set_diagonal(2);
  const std::vector<double> one = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  std::vector<double> both(one);
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(m.get(), both);
  m.set_constant(s.mf, 5);
  EXPECT_EQ(m.get(), std::vector<double>(18, 5.0));
  m.reshape(2, 3);
  EXPECT_EQ(message_of([&] { m.set_diagonal(1); }), "wrong field dimension for set_diagonal for param 'm'");
  EXPECT_EQ(message_of([&] { m.set(s.mf, {1, 2, 3}); }),
            "inconsistent param value for 'm', expected a (2, 3)x2 field, got a vector with 3 elements");

  mdbrick_parameter<std::vector<std::complex<double>>> z("z", s.mf, &b);
  // A parameter never reshaped is a scalar, whose diagonal is the value itself: i at both dofs.
  z.set_diagonal({0, 1});
  EXPECT_EQ(z.get(), (std::vector<std::complex<double>>(2, {0, 1})));
}

// ------------------------------------------------------------------------- model state

TEST(ModelState, SizingKeepsTheUnknownsUntilTheCountsChange) {
  line_space s(4);
  brick b(&s.mf, {}, 1);
  standard_model_state ms(b);
  EXPECT_EQ(ms.state().size(), 5u);
  ms.state()[2] = 7;
  ms.tangent_matrix().write(1, 1, 3);
  // The counts are still 5, so the unknown set above survives this call. clear then zeroes the
  // values but keeps the dimensions.
  ms.adapt_sizes(b);
  EXPECT_EQ(ms.state()[2], 7);
  ms.clear();
  EXPECT_EQ(ms.state(), std::vector<double>(5, 0.0));
  EXPECT_EQ(ms.tangent_matrix().nrows(), 5u);
  EXPECT_EQ(ms.tangent_matrix().nnz(), 0u);

  ms.state()[2] = 7;
  s.mf.set_classical_element(2);
  ms.adapt_sizes(b);
  // Degree 2 gives 7 dofs, plus the additional one. The old values are dropped, not carried over,
  // because they no longer match the numbering.
  EXPECT_EQ(ms.state(), std::vector<double>(8, 0.0));
  EXPECT_EQ(ms.constraints_matrix().ncols(), 8u);
}

TEST(ModelState, WithoutConstraintsTheReductionIsTheIdentity) {
  line_space s(3);
  brick b(&s.mf, {});
  b.f.set(s.mf, {1, 2, 3});
  standard_model_state ms(b);
  b.compute_tangent_matrix(ms);
  b.compute_residual(ms);
  ms.compute_reduced_system();
  // Addresses are compared, not values: without constraints the reduced system is the full one,
  // with no copy made.
  EXPECT_EQ(&ms.reduced_tangent_matrix(), &ms.tangent_matrix());
  EXPECT_EQ(&ms.reduced_residual(), &ms.residual());
  std::vector<double> u(3);
  ms.unreduced_solution({4, 5, 6}, u);
  EXPECT_EQ(u, (std::vector<double>{4, 5, 6}));
}

/// re + i im, the real part alone for a real T.
template <typename T> T scalar(double re, double im) {
  // The branch must be chosen at compile time, since a double cannot be built from two arguments.
  if constexpr (std::is_same_v<T, double>) return re;
  else return T(re, im);
}

template <typename T> void check_reduction() {
  // n = 4 unknowns, 2 independent constraints: k = 2; SM = NSᵀ T NS against dense
  // products; every unreduced vector satisfies H U = -g.
  using MS = model_state<lavo::col_matrix<lavo::rsvector<T>>, lavo::col_matrix<lavo::rsvector<T>>, std::vector<T>>;
  line_space s(4);
  legacy_test::test_brick<MS> b(&s.mf, {});
  MS ms(b);
  const size_type n = 4, m = 2;
  auto &Tm = ms.tangent_matrix();
  const T t[4][4] = {{T(4), T(1), T(0), T(0.5)}, {T(1), T(3), T(1), T(0)}, {T(0), T(1), T(5), T(2)}, {T(0.5), T(0), T(2), T(6)}};
  // For a complex T the factor 1 + 0.5i makes the matrix symmetric but not Hermitian, and the
  // entry -1 + i in H forces a complex kernel vector. A conjugate transpose in the reduction would
  // therefore not match the plain products below.
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) Tm.write(i, j, t[i][j] * scalar<T>(1, 0.5));
  auto &H = ms.constraints_matrix();
  // The brick brings no constraints, so the rows are made by hand.
  H.resize(m, n);
  H.write(0, 0, T(1));
  H.write(0, 1, T(1));
  H.write(1, 2, T(2));
  H.write(1, 3, scalar<T>(-1, 1));
  ms.constraints_rhs() = {T(0.5), T(-2)};
  ms.residual() = {T(1), T(2), T(3), T(4)};
  ms.compute_reduced_system();
  const auto &NS = ms.nullspace_matrix();
  const auto &SM = ms.reduced_tangent_matrix();
  ASSERT_EQ(NS.ncols(), 2u);
  ASSERT_EQ(SM.nrows(), 2u);
  for (size_type a = 0; a < 2; ++a)
    for (size_type c = 0; c < 2; ++c) {
      T ref(0);
      for (size_type i = 0; i < n; ++i)
        for (size_type j = 0; j < n; ++j) ref += NS.read(i, a) * Tm.read(i, j) * NS.read(j, c);
      EXPECT_NEAR(std::abs(SM.read(a, c) - ref), 0, 1e-12);
    }
  // Reduced residual NSᵀ (T Ud + r).
  const auto &Ud = ms.particular_solution();
  for (size_type a = 0; a < 2; ++a) {
    T ref(0);
    for (size_type i = 0; i < n; ++i) {
      // An unreduced vector is NS x + Ud, so the part of T U + r that does not depend on x is T Ud
      // + r; NSᵀ projects it on the kernel.
      T w = ms.residual()[i];
      for (size_type j = 0; j < n; ++j) w += Tm.read(i, j) * Ud[j];
      ref += NS.read(i, a) * w;
    }
    EXPECT_NEAR(std::abs(ms.reduced_residual()[a] - ref), 0, 1e-12);
  }
  std::vector<T> u(n);
  // The reduced values are arbitrary: H NS = 0 removes them, and Ud alone must give -g. The first
  // constraint, for example, reads u0 + u1 = -0.5.
  ms.unreduced_solution({T(3), T(-7)}, u);
  for (size_type r = 0; r < m; ++r) {
    T hu(0);
    for (size_type j = 0; j < n; ++j) hu += H.read(r, j) * u[j];
    EXPECT_NEAR(std::abs(hu + ms.constraints_rhs()[r]), 0, 1e-12);
  }
  // The residual-only reduction gives the same reduced residual.
  const std::vector<T> rr = ms.reduced_residual();
  // rr had to be a copy, since this call overwrites the reduced residual it is compared with.
  ms.compute_reduced_residual();
  for (size_type a = 0; a < 2; ++a) EXPECT_NEAR(std::abs(ms.reduced_residual()[a] - rr[a]), 0, 1e-14);
}

TEST(ModelState, ReductionOnTheKernelOfTheConstraints) {
  check_reduction<double>();
  check_reduction<std::complex<double>>();
}
