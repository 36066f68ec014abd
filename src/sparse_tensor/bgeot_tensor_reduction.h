// Sums of products of sparse tensors over lettered indices.
//
// Each operand is a view with one character per index: indices sharing a letter are
// summed together, a letter repeated inside one operand takes that operand's diagonal,
// and blanks mark the kept indices, which become the result's indices in order of
// appearance. Planning contracts the cheapest group of operands first, in nested
// sub-reductions, so that no loop multiplies more than four operands; running walks the
// operands with a joint iterator and allocates nothing.
#ifndef BGEOT_TENSOR_REDUCTION_H
#define BGEOT_TENSOR_REDUCTION_H

#include <memory>
#include <string>
#include <vector>

#include "sparse_tensor/bgeot_sparse_tensors.h"

namespace bgeot {

class tensor_reduction {
public:
  tensor_reduction();
  virtual ~tensor_reduction();
  tensor_reduction(const tensor_reduction &) = delete;
  tensor_reduction &operator=(const tensor_reduction &) = delete;

  /// Back to the empty state: operands (and their sub-reductions), result and plan go.
  void reset();
  void clear() { reset(); }

  /// Adds an operand: letters holds one character per index of the view, a blank for a
  /// kept index. The view is restricted at once to the diagonals of repeated letters.
  /// The values are read through the view's base at every run.
  void add_operand(const sparse_tensor_view &v, const std::string &letters);

  /// Fixes the loops. With an output view (index count and ranges those of the kept
  /// indices), run adds into the caller's values; without one, the reduction owns its
  /// result, dense over the kept indices. Errors: "wow it was assumed that nobody would
  /// ever need a reduction on more than 32 tensors.." and "inconsistent dimensions for
  /// reduction index L(a != b)"; the internal error for a bad output view.
  void plan(const sparse_tensor_view *output = nullptr);

  /// Adds the sum of products into the result (own values are zeroed first). Raises
  /// "unhandled reduction case ! (N=n)" when more than four operands (or none) remain.
  void run();

  /// Ranges of the kept indices, in order.
  const tensor_ranges &reduced_range() const { return output_ranges; }
  /// The result; after plan its indices are those of the global numbering, the kept
  /// indices first (drop_unused_indices leaves the kept ones).
  const sparse_tensor_view &result() const { return result_view; }
  /// The reduction's own values (empty when an output view was given).
  const std::vector<double> &values() const { return own_values; }
  /// Number of operands after planning (sub-reductions count as one).
  size_type nb_operands() const { return size_type(operands.size()); }
  const sparse_tensor_iterator &walk() const { return iterator; }

  /// The shape restricted to equal values on the indices carrying the same letter.
  static sparse_tensor_shape diagonal_shape(const sparse_tensor_shape &ts, const std::string &letters);

private:
  struct reduction_operand {
    sparse_tensor_view view;
    std::unique_ptr<tensor_reduction> sub_reduction;
    std::string ridx;
    index_set global_index;
    index_set rdim;
    const sparse_tensor_view &tr() const { return view; }
  };

  tensor_ranges output_ranges;
  std::string letters;
  sparse_tensor_view result_view;
  std::vector<reduction_operand> operands;
  sparse_tensor_iterator iterator;
  std::vector<double> own_values;
  double *own_values_ref = nullptr;
  bool planned = false;
  bool empty_walk = false;  // the operands share no stored element: the sum is 0

  void unique_letters();
  void choose_group(size_type &cost, dal::bit_vector &set, std::string &lets);
  void split_into_groups();
  void run_loops();
};

namespace detail {
/// y += a x over n elements with increments incx, incy (either may be negative: element i
/// is at x + i incx), never touching memory outside the two runs.
void strided_axpy(int n, double a, const double *x, int incx, double *y, int incy);
} // namespace detail

} // namespace bgeot

#endif
