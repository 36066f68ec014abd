// The contraction of a comp() term's full product into its kept indexes, planned once per
// shape as index tables, and its affine form. On a linear transformation whose reference
// dimension equals the mesh's, the integral of a product of base functions and gradients
// is the reference integral R (made once per element, method and transformation) carried
// over by the Jacobian K: a gradient index by B = K^{-T}, two contracted gradient indexes
// by M = B^T B, the measure by J = |det K|. So comp(Grad(#1).Grad(#1))(:,i,:,i) costs one
// pass over R's nonzero entries with weights from a per-convex table of P^2 values, and no
// allocation, in place of the general reduction of the whole product.
#ifndef VELMOR_ASM_AFFINE_H
#define VELMOR_ASM_AFFINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "sparse_tensor/bgeot_sparse_tensors.h"
#include "integration/velmor_mat_elem.h"

namespace velmor {

class affine_contraction {
public:
  /// Plans the contraction of a dense tensor of ranges r (first index fastest): letters
  /// has one character per index (' ' kept), gradient[k] says index k is a gradient index
  /// of size P; index `coefficient` (if < r.size(), not a gradient index) is summed
  /// against the coefficient vector the runs receive (a data term on a data space: the
  /// weights then read value * metric weight * coefficient). The planned form: every
  /// letter names exactly two gradient indexes, at most three letters, no other contracted
  /// index. False otherwise, and the caller keeps its general reduction.
  bool plan(const bgeot::tensor_ranges &r, const std::string &letters, const std::vector<bool> &gradient,
            size_type coefficient = size_type(-1));
  /// The kept ranges, in order.
  const bgeot::tensor_ranges &result_ranges() const { return kept_ranges; }
  size_type result_size() const { return result_size_; }

  /// out = the contraction of T, a tensor on the real element (identity metric); c the
  /// coefficient vector when one was planned (else ignored).
  void run_real(const double *T, double *out, const double *c = nullptr) const;

  /// The reference integral (the same layout as T) and the transformation it belongs to.
  void set_reference(const bgeot::base_tensor &R, const pgeometric_trans &pgt);
  /// out = the contraction of the real integral over the convex of nodes G (N x nodes,
  /// N = P), from the reference integral and G's Jacobian. "dimensions mismatch" when G
  /// has another shape. c: as in run_real.
  void run_affine(const base_matrix &G, double *out, const double *c = nullptr);

private:
  struct nz_entry {
    double value;
    std::uint32_t target, code;
  };
  void weights_from_metric(const double *M, double scale);
  void apply_kept_gradients(const double *B, double *out) const;
  /// The groups' sums times their coefficients, added to out.
  void sum_weighed_groups(const double *c, double *out) const;

  size_type P = 0, result_size_ = 0, full_size = 0;
  bgeot::tensor_ranges kept_ranges;
  std::vector<std::uint32_t> target, code;  // per entry of the full tensor
  std::vector<std::uint32_t> coefficient_of;  // ... and its coefficient's index, when planned with one
  size_type coefficient_range = 0;  // a single value (P0 data) only scales the weights
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pair_positions;  // (a, b) index pairs
  std::vector<std::uint32_t> pair_strides;  // ... and their strides in the full tensor
  std::vector<std::uint32_t> kept_gradient_strides;  // strides in the result
  std::vector<double> weights, identity_weights;
  // Nonzero entries of R grouped by target (their order kept inside a group), so each
  // value of the result is summed in a register and stored once, in the order of R.
  std::vector<nz_entry> nz;
  std::vector<std::uint32_t> group_start;  // entries of group g: [group_start[g], group_start[g+1])
  // With a coefficient, a group holds one target and one coefficient index (groups of a
  // target consecutive, by coefficient index): its sum is weighed once.
  std::vector<std::uint32_t> group_coefficient;
  base_matrix DN;            // gradients of the transformation's shape functions (constant)
  base_matrix K;             // the convex's Jacobian, then its inverse
  std::vector<double> scratch;
};

} // namespace velmor

#endif
