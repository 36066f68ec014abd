/*
 * Checks a brick that adds linear constraints B U = r to a sub-problem, against numbers worked out
 * by hand. With multipliers it appends one unknown per row, with penalization it adds terms
 * divided by epsilon to the existing dofs, and with elimination it hands the rows over to the
 * model state. The stub sub-problem is expected to give an identity tangent and the state itself
 * as residual, so whatever exceeds these comes from the constraints. Policy and rows are set
 * before a state is built, since the state takes its size from the chain.
 */
#include "legacy/velmor_mdbrick_constraint.h"

#include <gtest/gtest.h>

#include "velmor_legacy_test_util.h"

using namespace velmor;
using bgeot_test::message_of;
using legacy_test::line_space;
using legacy_test::members;
using brick = legacy_test::test_brick<standard_model_state>;
using constraint = mdbrick_constraint<standard_model_state>;
using rmat = lavo::row_matrix<lavo::rsvector<double>>;

namespace {

/// 3 x 10 constraints: u0 = 1, u4 - u5 = 2, 2 u9 = -1.
rmat three_rows() {
  // Each row leaves its own mark in the results: the 2 shows up squared, as 4 / eps, in the
  // penalized tangent, and the pair 1, -1 as a negative coupling of dofs 4 and 5.
  rmat B(3, 10);
  B.write(0, 0, 1);
  B.write(1, 4, 1);
  B.write(1, 5, -1);
  B.write(2, 9, 2);
  return B;
}
const std::vector<double> three_rhs = {1, 2, -1};


} // namespace

TEST(ConstraintBrick, CountsUnderEachPolicy) {
  struct row {
    constraints_policy p;
    bool with_rows;
    size_type dofs, rows;
    std::vector<size_type> mixed;
    bool coercive;
  } rows[] = {
      {AUGMENTED, true, 13, 0, {10, 11, 12}, false}, {PENALIZED, true, 10, 0, {}, true},
      {ELIMINATED, true, 10, 3, {}, true},           {AUGMENTED, false, 10, 0, {}, false},
      {PENALIZED, false, 10, 0, {}, true},           {ELIMINATED, false, 10, 0, {}, true},
  };
  // Three rows make 10 + 3 dofs under AUGMENTED and 3 constraints under ELIMINATED, while
  // PENALIZED changes neither count. Without rows no count moves, yet AUGMENTED is still not
  // coercive: the policy alone decides that.
  for (const row &r : rows) {
    SCOPED_TRACE(int(r.p) * 10 + r.with_rows);
    line_space s(10);
    brick sub(&s.mf, {});
    constraint c(sub);
    c.set_constraints_policy(r.p);
    if (r.with_rows) c.set_constraints(three_rows(), three_rhs);
    EXPECT_EQ(c.nb_dof(), r.dofs);
    EXPECT_EQ(c.nb_constraints(), r.rows);
    EXPECT_EQ(members(c.mixed_variables()), r.mixed);
    EXPECT_EQ(c.is_coercive(), r.coercive);
  }
}

TEST(ConstraintBrick, PolicyChangesAndReshapesReachTheChainAbove) {
  line_space s(10);
  brick sub(&s.mf, {});
  constraint c(sub);
  brick top(nullptr, {&c});
  c.set_constraints(three_rows(), three_rhs);
  EXPECT_EQ(top.nb_dof(), 13u);
  c.set_constraints_policy(AUGMENTED); // the same policy: nothing is marked
  EXPECT_TRUE(c.is_context_valid());
  EXPECT_TRUE(top.is_context_valid());
  c.set_constraints_policy(ELIMINATED);
  // top has no space of its own, so its counts come from c; they are brought up to date when next
  // asked for.
  EXPECT_FALSE(top.is_context_valid());
  EXPECT_EQ(top.nb_dof(), 10u);
  EXPECT_EQ(top.nb_constraints(), 3u);
  // Same shape: values only, no recount; one row more: the chain follows at once.
  c.set_constraints(three_rows(), {0, 0, 0});
  EXPECT_TRUE(top.is_context_valid());
  // Rows 0 to 2 of B4 are empty but still count: the shape decides, not the stored entries.
  rmat B4(4, 10);
  B4.write(3, 3, 1);
  c.set_constraints(B4, {0, 0, 0, 1});
  EXPECT_EQ(top.nb_constraints(), 4u);
}

TEST(ConstraintBrick, AugmentedBlocksAndResidual) {
  line_space s(10);
  brick sub(&s.mf, {});
  constraint c(sub);
  c.set_constraints(three_rows(), three_rhs);
  standard_model_state ms(c);
  ms.tangent_matrix().write(11, 11, 9); // a stale entry in the multiplier block goes
  // U_i = i and the multipliers 10, 11, 12 make each contribution traceable. Dof 9 gets 9 + 2 * 12
  // = 33, and the last multiplier row gets 2 * 9 + 1 = 19.
  for (size_type i = 0; i < 13; ++i) ms.state()[i] = double(i);
  c.compute_tangent_matrix(ms);
  c.compute_residual(ms);
  const auto &T = ms.tangent_matrix();
  const rmat B = three_rows();
  for (size_type k = 0; k < 3; ++k)
    for (size_type j = 0; j < 10; ++j) {
      EXPECT_EQ(T.read(10 + k, j), B.read(k, j));
      EXPECT_EQ(T.read(j, 10 + k), B.read(k, j));
    }
  for (size_type k = 0; k < 3; ++k)
    for (size_type l = 0; l < 3; ++l) EXPECT_EQ(T.read(10 + k, 10 + l), 0);
  EXPECT_EQ(T.read(3, 3), 1); // the sub-problem's own entry stays
  // residual(mult) = B U - r; residual(u) = sub's residual + Bᵀ λ, λ = (10, 11, 12).
  EXPECT_EQ(ms.residual()[10], 0 - 1);
  EXPECT_EQ(ms.residual()[11], 4 - 5 - 2);
  EXPECT_EQ(ms.residual()[12], 18 + 1);
  EXPECT_EQ(ms.residual()[0], 0 + 10);
  EXPECT_EQ(ms.residual()[5], 5 - 11);
  EXPECT_EQ(ms.residual()[9], 9 + 24);
  EXPECT_EQ(ms.residual()[3], 3);
}

TEST(ConstraintBrick, PenalizedFactorFollowsEpsilonWithoutRecount) {
  line_space s(10);
  brick sub(&s.mf, {});
  constraint c(sub);
  c.set_constraints_policy(PENALIZED);
  c.set_constraints(three_rows(), three_rhs);
  standard_model_state ms(c);
  // With only u4 set, B U - r is (-1, 1, 1); the residual gains the transpose of B times this,
  // divided by eps.
  ms.state()[4] = 3;
  for (double eps : {1e-9, 1e-6}) {
    SCOPED_TRACE(eps);
    c.penalization_epsilon() = eps;
    ms.tangent_matrix().clear();
    c.compute_tangent_matrix(ms);
    c.compute_residual(ms);
    const auto &T = ms.tangent_matrix();
    EXPECT_DOUBLE_EQ(T.read(0, 0), 1 + 1 / eps);
    EXPECT_DOUBLE_EQ(T.read(4, 5), -1 / eps);
    EXPECT_DOUBLE_EQ(T.read(9, 9), 1 + 4 / eps);
    EXPECT_EQ(T.read(1, 1), 1);
    // r(u) = U - f + Bᵀ (B U - r) / eps: row 1 of B U - r is 3 - 2 = 1.
    EXPECT_DOUBLE_EQ(ms.residual()[0], -1 / eps);
    EXPECT_DOUBLE_EQ(ms.residual()[4], 3 + 1 / eps);
    EXPECT_DOUBLE_EQ(ms.residual()[5], -1 / eps);
    EXPECT_DOUBLE_EQ(ms.residual()[9], 2 / eps);
  }
  EXPECT_TRUE(c.is_context_valid());
}

TEST(ConstraintBrick, EliminatedResidualAloneFillsTheConstraints) {
  line_space s4(4), s10(10);
  brick first(&s4.mf, {});
  constraint c1(first);
  rmat B1(1, 4);
  B1.write(0, 2, 1);
  c1.set_constraints_policy(ELIMINATED);
  c1.set_constraints(B1, {5});
  brick second(&s10.mf, {&c1});
  constraint c(second, 1); // the chain's second space, dofs 4..13
  c.set_constraints_policy(ELIMINATED);
  c.set_constraints(three_rows(), three_rhs);
  standard_model_state ms(c);
  // The row of c1 comes first and the three of c follow, with their columns moved by the 4 dofs of
  // the first space: u9 becomes column 13.
  ASSERT_EQ(ms.constraints_matrix().nrows(), 4u);
  ms.state()[4 + 9] = 1;
  c.compute_residual(ms);
  const auto &H = ms.constraints_matrix();
  EXPECT_EQ(H.read(0, 2), 1);
  EXPECT_EQ(H.read(1, 4), 1);
  EXPECT_EQ(H.read(2, 8), 1);
  EXPECT_EQ(H.read(2, 9), -1);
  EXPECT_EQ(H.read(3, 13), 2);
  EXPECT_EQ(H.nnz(), 5u);
  // The stored values are B U - r, not r: the last is 2 * 1 + 1 = 3.
  EXPECT_EQ(ms.constraints_rhs(), (std::vector<double>{-5, -1, -2, 3}));
  EXPECT_EQ(ms.tangent_matrix().nnz(), 0u);
}

TEST(ConstraintBrick, Errors) {
  line_space s(10);
  brick sub(&s.mf, {});
  constraint c(sub);
  c.set_constraints(three_rows(), three_rhs);
  EXPECT_EQ(message_of([&] { c.set_constraints_rhs({1, 2}); }), "dimensions mismatch");
  EXPECT_EQ(c.get_rhs(), three_rhs);
  EXPECT_EQ(message_of([&] { c.set_constraints(three_rows(), {1}); }), "dimensions mismatch");

  standard_model_state small(sub); // sized for the sub-problem alone: no room for multipliers
  EXPECT_EQ(message_of([&] { c.compute_tangent_matrix(small); }), "sub matrix too large");
  EXPECT_EQ(message_of([&] { c.compute_residual(small); }), "sub vector too large");

  // Eleven columns against 10 dofs pass set_constraints and the sizing of the state; the mismatch
  // only shows at assembly.
  rmat wide(3, 11);
  c.set_constraints(wide, three_rhs);
  standard_model_state ms(c);
  EXPECT_EQ(message_of([&] { c.compute_tangent_matrix(ms); }), "dimensions mismatch");
}

TEST(ConstraintBrick, ComplexConstraintsUseThePlainTranspose) {
  using cms = standard_complex_model_state;
  using C = std::complex<double>;
  line_space s(3);
  legacy_test::test_brick<cms> sub(&s.mf, {});
  mdbrick_constraint<cms> c(sub);
  lavo::row_matrix<lavo::rsvector<C>> B(1, 3);
  // An imaginary entry tells the two transposes apart: the residual at u1 is 2 + i * 2i = 0, while
  // the conjugate transpose would give 2 + 2 = 4.
  B.write(0, 1, C(0, 1));
  c.set_constraints(B, {C(1, 1)});
  cms ms(c);
  ms.state()[1] = C(2, 0);
  ms.state()[3] = C(0, 2); // the multiplier
  c.compute_tangent_matrix(ms);
  c.compute_residual(ms);
  EXPECT_EQ(ms.tangent_matrix().read(1, 3), C(0, 1));
  EXPECT_EQ(ms.tangent_matrix().read(3, 1), C(0, 1));
  EXPECT_EQ(ms.residual()[3], C(0, 2) - C(1, 1));
  EXPECT_EQ(ms.residual()[1], C(2, 0) + C(0, 1) * C(0, 2));
}
