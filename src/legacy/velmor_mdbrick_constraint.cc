/*
 * Turns a stored matrix B and right-hand side into contributions to a model state, by one of three
 * policies. proper_update lets a derived brick resize B and rhs, then declares how many extra
 * unknowns or constraint rows the brick brings. The two compute methods refresh the values and
 * write their blocks at offsets that rest on those counts, so a new shape or policy has to pass
 * through a recount before the next computation. Tangent and residual branch on the same policy
 * and must stay in step.
 */
#include "legacy/velmor_mdbrick_constraint.h"

#include <algorithm>

#include "core/core_error.h"
#include "legacy/velmor_md_blocks.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

template <typename MS>
mdbrick_constraint<MS>::mdbrick_constraint(mdbrick_abstract<MS> &sub, size_type num_fem)
    : sub_problem(sub), num_fem_(num_fem) {
  this->add_subbrick(sub);
  this->proper_is_coercive = (policy != AUGMENTED);
  // Virtual calls made during this constructor stop at this class, so resize_constraints is still
  // the empty version. A derived brick with its own sizes must call force_update again in its
  // constructor.
  this->force_update();
}

template <typename MS> void mdbrick_constraint<MS>::set_constraints_policy(constraints_policy p) {
  if (p == policy) return;
  this->proper_is_coercive = (p != AUGMENTED);
  policy = p;
  // Signalled after the policy is stored, so that the recount sees the new one: with 5 rows, going
  // from AUGMENTED to ELIMINATED turns 5 extra unknowns into 5 constraint rows.
  this->change_context();
}

template <typename MS> void mdbrick_constraint<MS>::set_constraints(const C_MATRIX &Bn, const VECTOR &rn) {
  const size_type m = Bn.nrows(), n = Bn.ncols();
  LAVO_ASSERT_THROW(rn.size() == m, "dimensions mismatch");
  // Must be evaluated before B is overwritten. New values in the same shape leave the counts valid
  // and need no recount.
  const bool reshaped = m != B.nrows() || n != B.ncols();
  B = Bn;
  rhs = rn;
  if (reshaped) {
    // Bricks built on this one count its unknowns or rows: they must recount too.
    this->change_context();
    this->force_update();
  }
}

template <typename MS> void mdbrick_constraint<MS>::set_constraints_rhs(const VECTOR &rn) {
  LAVO_ASSERT_THROW(rn.size() == rhs.size(), "dimensions mismatch");
  rhs = rn;
}

template <typename MS> void mdbrick_constraint<MS>::proper_update() {
  resize_constraints();
  const size_type m = B.nrows();
  this->proper_mixed_variables.clear();
  this->proper_additional_dof = 0;
  this->proper_nb_constraints = 0;
  switch (policy) {
  case AUGMENTED:
    this->proper_additional_dof = m;
    // Multipliers are numbered right after the sub-problem's unknowns, so its count must be
    // current first: with 100 unknowns below and 4 rows, they are 100 to 103.
    sub_problem.context_check();
    if (m) this->proper_mixed_variables.add_range(sub_problem.nb_dof(), m);
    break;
  case ELIMINATED: this->proper_nb_constraints = m; break;
  case PENALIZED: break;
  }
}

namespace {

/// The constrained space's dof count and first unknown; a non-empty B must have as many
/// columns as the space has dofs.
template <typename B_T>
void constrained_range(const mdbrick_abstract_common_base &b, size_type num_fem, size_type i0, const B_T &B,
                       size_type &n, size_type &i1) {
  n = b.get_chain_mesh_fem(num_fem).nb_dof();
  i1 = i0 + b.get_chain_mesh_fem_position(num_fem);
  LAVO_ASSERT_THROW(B.nrows() == 0 || B.ncols() == n, "dimensions mismatch");
}

} // namespace

template <typename MS> void mdbrick_constraint<MS>::do_compute_tangent_matrix(MS &MS_, size_type i0, size_type j0) {
  refresh_constraints();
  size_type n, i1;
  constrained_range(*this, num_fem_, i0, B, n, i1);
  const size_type m = B.nrows();
  auto &T = MS_.tangent_matrix();
  switch (policy) {
  case AUGMENTED: {
    const size_type im = i0 + sub_problem.nb_dof();
    if (m == 0) break;
    md_columns_of(B, Bc_);
    md_replace_block(T, im, m, i1, n, &Bc_);
    // This block is n by m, the transpose of B, so the rows of B serve as its columns.
    md_replace_block(T, i1, n, im, m, &B);
    md_replace_block<value_type>(T, im, m, im, m, nullptr);
    break;
  }
  case PENALIZED: {
    if (m == 0) break;
    md_columns_of(B, Bc_);
    // Column j of BᵀB is the sum over the entries (i, b) of column j of B of b times row i.
    BtB_ = lavo::col_matrix<lavo::rsvector<value_type>>(n, n);
    // Dense accumulator for one column; idx lists the touched entries so that only those are
    // reset. For rows (1,2) and (0,3) of B, column 1 is 2*(1,2) + 3*(0,3) = (2,13).
    std::vector<value_type> acc(n, value_type(0));
    std::vector<char> seen(n, 0);
    std::vector<size_type> idx;
    for (size_type j = 0; j < n; ++j) {
      idx.clear();
      const auto &cj = Bc_.col(j);
      for (auto it = cj.begin(); it != cj.end(); ++it)
        for (auto jt = B.row(it.index()).begin(); jt != B.row(it.index()).end(); ++jt) {
          // A separate flag is needed because a running sum can cancel to zero; testing acc would
          // then list the index twice.
          if (!seen[jt.index()]) {
            seen[jt.index()] = 1;
            idx.push_back(jt.index());
          }
          acc[jt.index()] += it.value() * jt.value();
        }
      std::sort(idx.begin(), idx.end());
      auto &col = BtB_.col(j);
      col.reserve(size_type(idx.size()));
      for (size_type i : idx) {
        col.push_back_unchecked(i, acc[i]);
        acc[i] = value_type(0);
        seen[i] = 0;
      }
    }
    // Added, not replaced, so that terms already held by these unknowns survive. The default eps
    // of 1e-9 gives a factor of 1e9.
    md_add_block(T, i1, n, i1, n, BtB_, value_type(1.0 / eps));
    break;
  }
  case ELIMINATED: {
    const size_type jc = j0 + sub_problem.nb_constraints();
    if (m == 0) break;
    md_columns_of(B, Bc_);
    md_replace_block(MS_.constraints_matrix(), jc, m, i1, n, &Bc_);
    break;
  }
  }
}

template <typename MS> void mdbrick_constraint<MS>::do_compute_residual(MS &MS_, size_type i0, size_type j0) {
  refresh_constraints();
  size_type n, i1;
  constrained_range(*this, num_fem_, i0, B, n, i1);
  const size_type m = B.nrows();
  if (m == 0) return;
  auto &U = MS_.state();
  auto &R = MS_.residual();
  switch (policy) {
  case AUGMENTED: {
    const size_type im = i0 + sub_problem.nb_dof();
    // Checked here because the next call writes through a raw pointer that carries no size.
    LAVO_ASSERT_THROW(im + m <= U.size() && im + m <= R.size(), "sub vector too large");
    md_constraint_values(B, U, i1, rhs, R.data() + im);
    md_add_transposed_product(B, U.data() + im, value_type(1), R, i1);
    break;
  }
  case PENALIZED: {
    std::vector<value_type> V(m);
    md_constraint_values(B, U, i1, rhs, V.data());
    // The factor must equal the one in the tangent matrix, or Newton steps would use a wrong
    // slope.
    md_add_transposed_product(B, V.data(), value_type(1.0 / eps), R, i1);
    break;
  }
  case ELIMINATED: {
    const size_type jc = j0 + sub_problem.nb_constraints();
    auto &g = MS_.constraints_rhs();
    LAVO_ASSERT_THROW(jc + m <= g.size(), "sub vector too large");
    md_constraint_values(B, U, i1, rhs, g.data() + jc);
    // A residual-only computation (the reduced residual) needs H as well.
    md_columns_of(B, Bc_);
    md_replace_block(MS_.constraints_matrix(), jc, m, i1, n, &Bc_);
    break;
  }
  }
}

template class mdbrick_constraint<standard_model_state>;
template class mdbrick_constraint<standard_complex_model_state>;

} // namespace velmor
