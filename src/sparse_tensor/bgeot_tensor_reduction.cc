#include "sparse_tensor/bgeot_tensor_reduction.h"

#include <algorithm>

#include "lavo/lavo_blas_interface.h"
#include "core/dal_bit_vector.h"

namespace bgeot {

namespace {

// The body of detail::strided_axpy, kept internal so that the reduction's loops inline it
// (an exported function of a shared library is called through its PLT entry).
inline void axpy_run(int n, double a, const double *x, int incx, double *y, int incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1) {
    // Contiguous runs of elementary tensors are short: a call into BLAS costs more than
    // this loop, which the compiler vectorises (the two runs never overlap).
    const double *__restrict xr = x;
    double *__restrict yr = y;
    for (int i = 0; i < n; ++i) yr[i] += a * xr[i];
    return;
  }
  // BLAS reads a vector with a negative increment from its far end: hand it the lowest
  // address of each run, so that element i stays at x + i incx.
  const double *xl = incx < 0 ? x + std::ptrdiff_t(n - 1) * incx : x;
  double *yl = incy < 0 ? y + std::ptrdiff_t(n - 1) * incy : y;
  daxpy_(&n, &a, xl, &incx, yl, &incy);
}

} // namespace

namespace detail {
void strided_axpy(int n, double a, const double *x, int incx, double *y, int incy) {
  axpy_run(n, a, x, incx, y, incy);
}
} // namespace detail

tensor_reduction::tensor_reduction() {
  reset();
}

tensor_reduction::~tensor_reduction() { reset(); }

void tensor_reduction::reset() {
  operands.clear();
  operands.reserve(10);
  result_view.clear();
  output_ranges.clear();
  letters.clear();
  own_values.clear();
  own_values_ref = nullptr;
  iterator.clear();
  planned = false;
  empty_walk = false;
}

void tensor_reduction::add_operand(const sparse_tensor_view &v, const std::string &lets) {
  BGEOT_SPARSE_CHECK(!planned && lets.size() == v.ndim());
  reduction_operand op;
  op.view = sparse_tensor_view::restricted_view(v, diagonal_shape(v, lets));
  op.ridx = lets;
  operands.push_back(std::move(op));
}

sparse_tensor_shape tensor_reduction::diagonal_shape(const sparse_tensor_shape &ts, const std::string &lets) {
  sparse_tensor_shape s = ts;
  diagonals_for_letters(s, lets);
  return s;
}

void tensor_reduction::unique_letters() {
  letters.clear();
  for (const reduction_operand &op : operands) {
    BGEOT_SPARSE_CHECK(op.ridx.size() == op.tr().ndim());
    for (char c : op.ridx)
      if (c != ' ' && letters.find(c) == std::string::npos) letters.push_back(c);
  }
  for (reduction_operand &op : operands)
    for (size_type i = 0; i < op.ridx.size(); ++i) {
      const char c = op.ridx[i];
      if (c == ' ' || op.ridx.find(c) == i) continue;
      // The operand is restricted to its diagonal already: the repeated index can be
      // summed on its own under a fresh letter.
      int f = 'A';
      while (f < 256 && letters.find(char(f)) != std::string::npos) ++f;
      BGEOT_SPARSE_CHECK(f < 256);
      op.ridx[i] = char(f);
      letters.push_back(char(f));
    }
}

void tensor_reduction::choose_group(size_type &cost, dal::bit_vector &set, std::string &lets) {
  unique_letters();
  if (operands.size() > 32)
    LAVO_THROW_ERROR("wow it was assumed that nobody would ever need a reduction on more than 32 tensors..");
  std::vector<std::uint32_t> occ(letters.size(), 0);
  for (size_type k = 0; k < operands.size(); ++k)
    for (char c : operands[k].ridx)
      if (c != ' ') occ[letters.find(c)] |= std::uint32_t(1) << k;

  size_type best = 100000000;
  std::uint32_t best_set = 0;
  lets.clear();
  for (size_type l = 0; l < letters.size(); ++l) {
    std::string cand(1, letters[l]);
    for (size_type o = 0; o < letters.size(); ++o)
      if (o != l && (occ[o] & ~occ[l]) == 0) cand.push_back(letters[o]);
    size_type c = 1;  // wraps like the unsigned 32-bit product it is
    for (size_type k = 0; k < operands.size(); ++k)
      if (occ[l] & (std::uint32_t(1) << k))
        for (dim_type i = 0; i < operands[k].tr().ndim(); ++i) c *= operands[k].tr().dim(i);
    if (c < best) {
      best = c;
      best_set = occ[l];
      lets = cand;
    }
  }
  cost = best;
  set.clear();
  for (size_type k = 0; k < 32; ++k)
    if (best_set & (std::uint32_t(1) << k)) set.add(k);
}

void tensor_reduction::split_into_groups() {
  size_type cost;
  dal::bit_vector set;
  std::string lets;
  choose_group(cost, set, lets);
  while (!lets.empty() && set.card() < operands.size()) {
    std::unique_ptr<tensor_reduction> sub(new tensor_reduction);
    index_set new_rdim;
    std::string outer;
    const std::vector<size_type> members(set.begin(), set.end());
    for (size_type k : members) {
      reduction_operand &op = operands[k];
      std::string s = op.ridx;
      for (size_type i = 0; i < s.size(); ++i) {
        if (s[i] != ' ' && lets.find(s[i]) != std::string::npos) continue;
        outer.push_back(s[i]);
        new_rdim.push_back(op.rdim[i]);
        s[i] = ' ';
      }
      if (!op.sub_reduction) {
        sub->add_operand(op.view, s);
      } else {
        reduction_operand moved;
        moved.view = op.view;
        moved.sub_reduction = std::move(op.sub_reduction);
        moved.ridx = s;
        sub->operands.push_back(std::move(moved));
      }
    }
    sub->plan(nullptr);

    reduction_operand nop;
    nop.view = sub->result_view;
    nop.view.drop_unused_indices();
    // The kept indices of several members may carry one letter (a(i,k) b(k,i) summed
    // over k first keeps i twice): the new operand must take that diagonal, as operands
    // given to add_operand do, before its repeated letters are renamed apart.
    for (size_type i = 0; i < outer.size(); ++i) {
      const size_type f = size_type(outer.find(outer[i]));
      if (outer[i] != ' ' && f != i && nop.view.dim(dim_type(i)) != nop.view.dim(dim_type(f)))
        LAVO_THROW_ERROR("inconsistent dimensions for reduction index " << outer[i] << "("
                         << nop.view.dim(dim_type(i)) << " != " << nop.view.dim(dim_type(f)) << ")");
    }
    nop.view = sparse_tensor_view::restricted_view(nop.view, diagonal_shape(nop.view, outer));
    nop.ridx = outer;
    nop.rdim = new_rdim;
    nop.sub_reduction = std::move(sub);
    operands[members[0]] = std::move(nop);
    for (size_type j = size_type(members.size()); j-- > 1;) operands.erase(operands.begin() + members[j]);
    choose_group(cost, set, lets);
  }
}

void tensor_reduction::plan(const sparse_tensor_view *output) {
  BGEOT_SPARSE_CHECK(!planned);
  output_ranges.clear();
  for (reduction_operand &op : operands) {
    BGEOT_SPARSE_CHECK(op.ridx.size() == op.tr().ndim());
    op.rdim.assign(op.ridx.size(), dim_type(-1));
    for (dim_type i = 0; i < op.ridx.size(); ++i)
      if (op.ridx[i] == ' ') {
        BGEOT_SPARSE_CHECK(output_ranges.size() < 255);
        op.rdim[i] = dim_type(output_ranges.size());
        output_ranges.push_back(op.tr().dim(i));
      }
  }

  split_into_groups();

  if (output) {
    BGEOT_SPARSE_CHECK(output->ndim() == output_ranges.size());
    for (dim_type i = 0; i < output->ndim(); ++i) BGEOT_SPARSE_CHECK(output->dim(i) == output_ranges[i]);
    result_view = *output;
  } else {
    result_view = sparse_tensor_view(output_ranges);
    own_values.assign(result_view.card(), 0.0);
    own_values_ref = own_values.data();
    result_view.set_base(&own_values_ref, 0);
  }

  tensor_ranges granges = output_ranges;
  granges.reserve(16);
  std::string gletters(output_ranges.size(), ' ');
  for (reduction_operand &op : operands) {
    BGEOT_SPARSE_CHECK(op.rdim.size() == op.tr().ndim());
    op.global_index = op.rdim;
    for (dim_type i = 0; i < op.rdim.size(); ++i) {
      if (op.rdim[i] != dim_type(-1)) continue;
      const char c = op.ridx[i];
      BGEOT_SPARSE_CHECK(c != ' ');
      const size_type d = op.tr().dim(i);
      const size_type p = size_type(gletters.find(c));
      if (p == size_type(std::string::npos)) {
        BGEOT_SPARSE_CHECK(granges.size() < 255);
        gletters.push_back(c);
        granges.push_back(d);
        op.global_index[i] = dim_type(granges.size() - 1);
      } else {
        if (d != granges[p])
          LAVO_THROW_ERROR("inconsistent dimensions for reduction index " << c << "(" << d << " != " << granges[p] << ")");
        op.global_index[i] = dim_type(p);
      }
    }
  }

  index_set p(granges.size(), dim_type(-1));
  for (size_type i = 0; i < output_ranges.size(); ++i) p[i] = dim_type(i);
  result_view.renumber_indices(p, false);
  std::vector<sparse_tensor_view> views;
  views.reserve(operands.size() + 1);
  views.push_back(result_view);
  for (reduction_operand &op : operands) {
    std::fill(p.begin(), p.end(), dim_type(-1));
    for (size_type i = 0; i < op.global_index.size(); ++i) p[op.global_index[i]] = dim_type(i);
    op.view.renumber_indices(p, false);
    views.push_back(op.view);
  }
  // Operands that share no stored element sum to zero: nothing to walk.
  empty_walk = sparse_tensor_iterator::common_shape(views).is_empty();
  if (!empty_walk) iterator.init(views, false);
  planned = true;
}

void tensor_reduction::run() {
  BGEOT_SPARSE_CHECK(planned);
  const dim_type N = dim_type(operands.size());
  if (N == 0 || N > 4) LAVO_THROW_ERROR("unhandled reduction case ! (N=" << int(N) << ")");
  std::fill(own_values.begin(), own_values.end(), 0.0);
  for (reduction_operand &op : operands)
    if (op.sub_reduction) op.sub_reduction->run();
  if (empty_walk) return;
  iterator.rewind();
  run_loops();
}

namespace {

// Stepping block k moves the ranges of that block only; views numbered below k stay, so
// their values are factored out of the inner sums.
inline bool step_block(sparse_tensor_iterator &it, const size_type *bs, size_type k) {
  return it.advance(int(bs[k + 1]) - 1, int(bs[k]) - 1);
}

// t_K = sum over block K of x_K t_(K+1); the innermost t_N = sum over block N of x_N.
template <size_type K, size_type N> struct nested_sum {
  static double run(sparse_tensor_iterator &it, const size_type *bs) {
    double t = 0;
    do t += *it.ptr(K) * nested_sum<K + 1, N>::run(it, bs);
    while (step_block(it, bs, K));
    return t;
  }
};
template <size_type N> struct nested_sum<N, N> {
  static double run(sparse_tensor_iterator &it, const size_type *bs) {
    double t = 0;
    do t += *it.ptr(N);
    while (step_block(it, bs, N));
    return t;
  }
};

template <size_type N> void nested_loops(sparse_tensor_iterator &it, const size_type *bs) {
  do *it.ptr(0) += nested_sum<1, N>::run(it, bs);
  while (step_block(it, bs, 0));
}

// The innermost regular run of views 0 and 1 handed to daxpy, the other operands (which
// do not move along it) giving the factor. True when the run applies.
bool vectorised_loop(sparse_tensor_iterator &it, size_type N) {
  const tensor_strides &vs = it.vector_strides();
  const int vl = it.vector_length();
  if (vl == 0 || vs[0] == 0 || vs[1] == 0) return false;
  for (size_type n = 2; n <= N; ++n)
    if (vs[n] != 0) return false;
  const int lim = it.vector_range_limit();
  do {
    const double a = N == 2 ? *it.ptr(2) : *it.ptr(3) * *it.ptr(2);
    axpy_run(vl, a, it.ptr(1), vs[1], it.ptr(0), vs[0]);
  } while (it.advance(lim, -1));
  return true;
}

} // namespace

void tensor_reduction::run_loops() {
  sparse_tensor_iterator &it = iterator;
  const size_type *bs = it.block_starts().data();
  switch (operands.size()) {
  case 1:
    nested_loops<1>(it, bs);
    break;
  case 2:
    if (bs[1] != bs[2] || bs[2] != bs[3])
      nested_loops<2>(it, bs);
    else if (!vectorised_loop(it, 2))
      do *it.ptr(0) += *it.ptr(2) * *it.ptr(1);
      while (step_block(it, bs, 0));
    break;
  case 3:
    if (bs[1] != bs[2] || bs[2] != bs[3] || bs[3] != bs[4])
      nested_loops<3>(it, bs);
    else if (!vectorised_loop(it, 3))
      do *it.ptr(0) += (*it.ptr(2) * *it.ptr(1)) * *it.ptr(3);
      while (step_block(it, bs, 0));
    break;
  case 4:
    nested_loops<4>(it, bs);
    break;
  }
}

} // namespace bgeot
