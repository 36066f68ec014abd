#include <algorithm>

#include "sparse_tensor/bgeot_sparse_tensors.h"

namespace bgeot {

namespace {
// The cursor of an index whose mask is not packed: always at step 0.
const stride_type *const null_cursor = nullptr;
} // namespace

sparse_tensor_iterator::sparse_tensor_iterator(const sparse_tensor_view &tr) {
  init(std::vector<sparse_tensor_view>{tr}, true);
}

sparse_tensor_iterator::sparse_tensor_iterator(const sparse_tensor_view &tr1, const sparse_tensor_view &tr2) {
  init(std::vector<sparse_tensor_view>{tr1, tr2}, false);
}

sparse_tensor_iterator &sparse_tensor_iterator::operator=(const sparse_tensor_iterator &o) {
  if (this == &o) return *this;
  view_count = o.view_count;
  common_ndim = o.common_ndim;
  ranges_ = o.ranges_;
  block_start = o.block_start;
  block_size = o.block_size;
  current = o.current;
  base_refs = o.base_refs;
  base_offsets = o.base_offsets;
  index_values = o.index_values;
  vector_strides_ = o.vector_strides_;
  vector_length_ = o.vector_length_;
  vector_range_limit_ = o.vector_range_limit_;
  // The cursors point into the copied increments, never into o's.
  if (view_count) rewind();
  return *this;
}

void sparse_tensor_iterator::swap(sparse_tensor_iterator &o) noexcept {
  std::swap(view_count, o.view_count);
  std::swap(common_ndim, o.common_ndim);
  ranges_.swap(o.ranges_);  // the ranges' buffers move whole: cursors stay valid
  block_start.swap(o.block_start);
  block_size.swap(o.block_size);
  current.swap(o.current);
  base_refs.swap(o.base_refs);
  base_offsets.swap(o.base_offsets);
  index_values.swap(o.index_values);
  vector_strides_.swap(o.vector_strides_);
  std::swap(vector_length_, o.vector_length_);
  std::swap(vector_range_limit_, o.vector_range_limit_);
}

void sparse_tensor_iterator::clear() {
  view_count = 0;
  common_ndim = 0;
  ranges_.clear();
  block_start.clear();
  block_size.clear();
  current.clear();
  base_refs.clear();
  base_offsets.clear();
  index_values.clear();
  vector_strides_.clear();
  vector_length_ = 0;
  vector_range_limit_ = -1;
}

sparse_tensor_shape sparse_tensor_iterator::common_shape(const std::vector<sparse_tensor_view> &trtab) {
  sparse_tensor_shape ts;
  if (trtab.empty()) return ts;
  ts = trtab[0];
  for (size_type i = 1; i < trtab.size(); ++i) ts.combine_with(trtab[i], true);
  return ts;
}

void sparse_tensor_iterator::init(std::vector<sparse_tensor_view> trtab, bool with_index_values) {
  clear();
  BGEOT_SPARSE_CHECK(!trtab.empty());
  const size_type N = size_type(trtab.size());
  {
    const sparse_tensor_shape common = common_shape(trtab);
    // An empty common shape has nothing to walk; callers must not build an iterator on it.
    BGEOT_SPARSE_CHECK(!common.is_empty());
    for (sparse_tensor_view &v : trtab) v = sparse_tensor_view::restricted_view(v, common);
  }
  // Restricting numbers the masks by their lowest index, which need not be the common
  // shape's own order (a renumbered view keeps its old mask order). Mask numbers below
  // index the views' stride lists, so they are taken from the restricted views, which
  // all come out with the same masks in the same order.
  const sparse_tensor_shape ts = trtab[0];
  for (size_type n = 1; n < N; ++n) {
    BGEOT_SPARSE_CHECK(trtab[n].masks().size() == ts.masks().size());
    for (size_type mi = 0; mi < ts.masks().size(); ++mi)
      BGEOT_SPARSE_CHECK(trtab[n].masks()[mi].indices() == ts.masks()[mi].indices());
  }

  std::vector<packed_range> pr;
  for (size_type mi = 0; mi < ts.masks().size(); ++mi) {
    const size_type c = ts.masks()[mi].card();
    if (c == 1) {
      // One element: already folded into the base offsets.
      for (const sparse_tensor_view &v : trtab)
        BGEOT_SPARSE_CHECK(v.strides()[mi].size() == 1 && v.strides()[mi][0] == 0);
      continue;
    }
    packed_range p;
    p.range = std::int32_t(c);
    p.mask_number = dim_type(mi);
    // The first view in which the mask's indices have a mask. Every view has the common
    // shape here, so this is view 0; it is never N, which would let the range step
    // without moving any view and visit the same elements again.
    const dim_type ii = ts.masks()[mi].indices()[0];
    dim_type b = dim_type(N);
    for (size_type n = 0; n < N; ++n)
      if (trtab[n].index_is_valid(ii)) {
        b = dim_type(n);
        break;
      }
    p.block = b;
    pr.push_back(std::move(p));
  }
  std::stable_sort(pr.begin(), pr.end(), [](const packed_range &a, const packed_range &b) { return a.block < b.block; });

  block_start.assign(N + 1, 0);
  block_size.assign(N + 1, 0);
  for (size_type j = 0; j <= N; ++j) {
    for (const packed_range &p : pr)
      if (p.block < j) ++block_start[j];
    if (j) block_size[j] = block_start[j] - block_start[j - 1];
  }

  for (packed_range &p : pr) {
    const size_type b = p.block, w = N - b, R = size_type(p.range);
    p.increments.assign(size_type(R) * w, 0);
    // Flags exist for views 0 to 31 only; with more views there is no vectorised run.
    p.regular_views = N >= 32 ? 0u : ((1u << N) - 1u);
    std::int64_t mean = 0;
    for (size_type n = b; n < N; ++n) {
      const tensor_strides &st = trtab[n].strides()[p.mask_number];
      for (size_type i = 0; i < R; ++i) {
        const size_type e = i * w + (n - b);
        if (i + 1 < R) {
          stride_type inc = st[i + 1] - st[i];
          p.increments[e] = inc;
          if (inc != p.increments[n - b] && n < 32) p.regular_views &= ~(1u << n);
          mean += inc;
        } else {
          p.increments[e] = -st[i];
        }
      }
    }
    if (b != N && R >= 2) p.mean_increment = std::int32_t(std::uint32_t(mean) / (std::uint32_t(w) * (R - 1)));
  }
  // Biggest steps outermost, smallest innermost; a stable sort keeps the summation order
  // the same from one build to the next.
  std::stable_sort(pr.begin(), pr.end(), [](const packed_range &a, const packed_range &b) {
    return a.block != b.block ? a.block < b.block : a.mean_increment > b.mean_increment;
  });

  common_ndim = ts.ndim();
  if (with_index_values) {
    index_values.assign(ts.ndim(), index_value_info());
    std::vector<size_type> v;
    for (size_type mi = 0; mi < ts.masks().size(); ++mi) {
      const sparse_tensor_mask &mk = ts.masks()[mi];
      mk.nonzero_positions(v);
      dim_type rn = dim_type(-1);
      for (size_type k = 0; k < pr.size(); ++k)
        if (pr[k].mask_number == mi) rn = dim_type(k);
      if (rn != dim_type(-1))
        pr[rn].mask_positions = v;
      else
        BGEOT_SPARSE_CHECK(v.size() == 1);
      for (size_type j = 0; j < mk.indices().size(); ++j) {
        index_value_info &iv = index_values[mk.indices()[j]];
        iv.range_number = rn;
        iv.fixed_position = rn == dim_type(-1) ? v[0] : 0;
        iv.modulus = size_type(mk.strides()[j + 1]);
        iv.divisor = size_type(mk.strides()[j]);
      }
    }
  }

  vector_strides_.assign(N, 0);
  vector_length_ = 0;
  vector_range_limit_ = -1;
  auto all_regular = [N](const packed_range &p) {
    return N < 32 && p.regular_views == ((1u << N) - 1u);
  };
  for (int k = int(pr.size()) - 1; k >= 0; --k) {
    const packed_range &p = pr[size_type(k)];
    if (k == int(pr.size()) - 1) {
      if (!all_regular(p)) {
        vector_range_limit_ = k;
        break;
      }
      vector_length_ = p.range;
      for (size_type n = p.block; n < N; ++n) {
        BGEOT_SPARSE_CHECK(n - p.block < p.increments.size());
        vector_strides_[n] = p.increments[n - p.block];
      }
    } else {
      bool merge = all_regular(p);
      for (size_type n = p.block; n < N && merge; ++n)
        merge = std::int64_t(vector_strides_[n]) * vector_length_ == p.increments[n - p.block];
      if (!merge) {
        vector_range_limit_ = k;
        break;
      }
      vector_length_ *= p.range;
    }
  }

  ranges_.swap(pr);
  view_count = N;
  current.assign(N, nullptr);
  base_refs.resize(N);
  base_offsets.resize(N);
  for (size_type n = 0; n < N; ++n) {
    base_refs[n] = trtab[n].base();
    base_offsets[n] = trtab[n].offset();
  }
  rewind();
}

void sparse_tensor_iterator::rewind() {
  for (packed_range &p : ranges_) {
    p.first = p.cursor = p.increments.data();
    p.end = p.first + p.increments.size();
  }
  for (size_type n = 0; n < view_count; ++n) {
    // A view without values would be walked through a null pointer.
    BGEOT_SPARSE_CHECK(base_refs[n] != nullptr && *base_refs[n] != nullptr);
    current[n] = *base_refs[n] + base_offsets[n];
  }
  for (index_value_info &iv : index_values) {
    if (iv.range_number == dim_type(-1)) {
      iv.cursor_ref = &null_cursor;
      iv.increments_base = nullptr;
      iv.positions_base = &iv.fixed_position;
      iv.step_width = 1;
    } else {
      const packed_range &p = ranges_[iv.range_number];
      iv.cursor_ref = &p.cursor;
      iv.increments_base = p.first;
      iv.positions_base = p.mask_positions.data();
      iv.step_width = view_count - p.block;
    }
  }
}

size_type sparse_tensor_iterator::index(dim_type ii) const {
  BGEOT_SPARSE_CHECK(ii < index_values.size() && index_values[ii].cursor_ref != nullptr);
  const index_value_info &iv = index_values[ii];
  const size_type k = size_type((*iv.cursor_ref - iv.increments_base) / std::ptrdiff_t(iv.step_width));
  const size_type p = iv.positions_base[k];
  return (p % iv.modulus) / iv.divisor;
}

} // namespace bgeot
