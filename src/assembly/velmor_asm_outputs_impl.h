// Bodies of the assembly output templates, included only by the files that instantiate
// them (the library for its storages, the interface for its arrays). A storage type joins
// by providing target_size, target_read and target_add (vectors) or target_add (matrices)
// where argument-dependent lookup finds them.
#ifndef VELMOR_ASM_OUTPUTS_IMPL_H
#define VELMOR_ASM_OUTPUTS_IMPL_H

#include <algorithm>
#include <sstream>

#include "core/core_error.h"
#include "assembly/velmor_asm_outputs.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

namespace asm_detail {

// How a value lands in each storage. Sparse targets check both indices ("out of range").
inline size_type target_size(const std::vector<double> &v) { return size_type(v.size()); }
inline double target_read(const std::vector<double> &v, size_type i) {
  LAVO_ASSERT_THROW(i < v.size(), "out of range");
  return v[i];
}
inline void target_add(std::vector<double> &v, size_type i, double x) {
  // Positions come from dof numbers of the spaces: one comparison keeps a space whose
  // numbering disagrees with the vector from writing outside it.
  LAVO_ASSERT_THROW(i < v.size(), "out of range");
  v[i] += x;
}
// Views of dense vectors (slices, real or imaginary parts): read and added in place.
template <class V> inline auto target_size(const V &v) -> decltype(size_type(v.size())) { return size_type(v.size()); }
template <class V> inline auto target_read(const V &v, size_type i) -> decltype(double(v[i])) {
  LAVO_ASSERT_THROW(i < v.size(), "out of range");
  return double(v[i]);
}
template <class V> inline auto target_add(V &v, size_type i, double x) -> decltype(v.add_at(i, x), void()) {
  LAVO_ASSERT_THROW(i < v.size(), "out of range");
  v.add_at(i, x);
}
// Matrices and their views (sub-matrices, transposed, real or imaginary parts): the
// storage's own read-add-write of one element (a sum of exactly 0 removes the entry).
template <class M>
inline auto target_add(M &m, size_type i, size_type j, double x) -> decltype(m.add_at(i, j, x), void()) {
  m.add_at(i, j, x);
}

/// Flat position of the iterator's entry.
inline size_type flat_position(const std::vector<std::vector<size_type>> &positions, const sparse_tensor_iterator &it) {
  size_type p = 0;
  for (dim_type d = 0; d < positions.size(); ++d) p += positions[d][it.index(d)];
  return p;
}

/// Output node of V$n(dims) += child.
template <class V> class ATN_array_output : public ATN {
public:
  ATN_array_output(ATN_tensor &child, V &v, const dim_spec_list &d) : v_(v), dims(d) {
    add_child(child);
    strides.assign(dims.size() + 1, 1);
    for (size_type k = 0; k < dims.size(); ++k) {
      if (dims[k].pmf) pmf = dims[k].pmf;
      strides[k + 1] = strides[k] * std::uint64_t(dims[k].size);
    }
    check_length();
  }

  void reinit_shape() override {
    build_iterator(it, {&child(0)->tensor()}, true);
    cells.clear();
    indexes.clear();
  }
  void begin_run(const convex_list &, std::uint64_t) override { readers.clear(); }
  void end_run() override { readers.clear(); }

  void exec_convex(size_type cv, dim_type) override {
    // The caller may have resized the vector since the text was parsed.
    check_length();
    dims.strides_on_convex(cv, r, positions, readers);
    const ATN_tensor &c = *child(0);
    if (c.ranges() != r)
      LAVO_THROW_ERROR("tensor error: can't output a tensor of dimensions " << ranges_text(c.ranges())
                                                                            << " into an output array of size "
                                                                            << ranges_text(r));
    const bool reduced = pmf && pmf->is_reduced();
    if (reduced) {
      // Checked before any write, also for a space without dofs.
      const size_type nd = pmf->nb_dof();
      if (nd == 0 || target_size(v_) / nd != 1) LAVO_THROW_ERROR("To be verified ... ");
      if (target_size(v_) != pmf->extension_matrix().ncols()) LAVO_THROW_ERROR("dimensions mismatch");
    }
    if (it.nviews() == 0) return;
    // The child's stored entries and their index values do not change between shape
    // changes: walk the iterator once, then read the cells directly.
    const size_type nd = size_type(r.size());
    if (cells.empty()) {
      it.rewind();
      do {
        cells.push_back(&it.value());
        for (dim_type d = 0; d < nd; ++d) indexes.push_back(it.index(d));
      } while (it.next());
    }
    const size_type *idx = indexes.data();
    const extension_matrix_type *E = reduced ? &pmf->extension_matrix() : nullptr;
    for (const double *cell : cells) {
      size_type i = 0;
      for (size_type d = 0; d < nd; ++d) i += positions[d][*idx++];
      if (!E)
        target_add(v_, i, *cell);
      else {
        LAVO_ASSERT_THROW(i < E->nrows(), "out of range");
        for (size_type q = E->jc[i]; q < E->jc[i + 1]; ++q) target_add(v_, E->ir[q], E->pr[q] * *cell);
      }
    }
  }

private:
  void check_length() const {
    if (std::uint64_t(target_size(v_)) != strides.back())
      LAVO_THROW_ERROR("tensor error: wrong size for output vector: supplied vector size is "
                       << target_size(v_) << " while it should be " << strides.back());
  }

  V &v_;
  dim_spec_list dims;
  sparse_tensor_iterator it;
  std::vector<std::uint64_t> strides;
  const mesh_fem *pmf = nullptr;
  tensor_ranges r;
  std::vector<std::vector<size_type>> positions;
  std::vector<std::unique_ptr<convex_dofs_reader>> readers;  // for the run under way
  std::vector<const double *> cells;  // the child's stored cells, in walk order
  std::vector<size_type> indexes;     // their index values, one run of r.size() per cell
};

/// Output node of M$n(#a,#b) += child.
template <class M> class ATN_smatrix_output : public ATN {
public:
  ATN_smatrix_output(ATN_tensor &child, const mesh_fem &r, const mesh_fem &c, M &m) : mf_r(r), mf_c(c), m_(m) {
    add_child(child);
    cache.reserve(100);
  }

  void reinit_shape() override {
    build_iterator(it, {&child(0)->tensor()}, true);
    cache.clear();
  }

  void exec_convex(size_type cv, dim_type) override {
    const dof_span dr = mf_r.dofs_of_convex(cv), dc = mf_c.dofs_of_convex(cv);
    check_elementary_matrix(child(0)->ranges(), dr.size(), dc.size(), cv);
    if (cache.empty()) cache_matrix_entries(it, cache);
    const bool red_r = mf_r.is_reduced(), red_c = mf_c.is_reduced();
    for (const matrix_entry_ref &e : cache) {
      const double x = *e.cell;
      if (x == 0) continue;  // a structural zero never creates an entry
      const size_type i = dr[e.i], j = dc[e.j];
      if (!red_r && !red_c)
        target_add(m_, i, j, x);
      else if (red_r && red_c) {
        const extension_matrix_type &Er = mf_r.extension_matrix(), &Ec = mf_c.extension_matrix();
        for (size_type a = Er.jc[i]; a < Er.jc[i + 1]; ++a)
          for (size_type b = Ec.jc[j]; b < Ec.jc[j + 1]; ++b)
            target_add(m_, Er.ir[a], Ec.ir[b], Er.pr[a] * Ec.pr[b] * x);
      } else if (red_r) {
        const extension_matrix_type &Er = mf_r.extension_matrix();
        for (size_type a = Er.jc[i]; a < Er.jc[i + 1]; ++a) target_add(m_, Er.ir[a], j, Er.pr[a] * x);
      } else {
        const extension_matrix_type &Ec = mf_c.extension_matrix();
        for (size_type b = Ec.jc[j]; b < Ec.jc[j + 1]; ++b) target_add(m_, i, Ec.ir[b], Ec.pr[b] * x);
      }
    }
  }

private:
  const mesh_fem &mf_r, &mf_c;
  M &m_;
  sparse_tensor_iterator it;
  std::vector<matrix_entry_ref> cache;
};

} // namespace asm_detail

// ------------------------------------------------------------------ data sources

template <class V> size_type asm_data<V>::size() const {
  using asm_detail::target_size;
  return target_size(*v_);
}

template <class V>
double asm_data<V>::reduced_value(const std::vector<std::vector<size_type>> &positions, const size_type *index,
                                  const reduced_dimension &red) const {
  using asm_detail::target_read;
  // The space's index goes through E; the other indexes keep their positions.
  const extension_matrix_type &E = red.pmf->extension_matrix();
  size_type rest = 0;
  for (dim_type d = 0; d < positions.size(); ++d)
    if (d != red.index) rest += positions[d][index[d]];
  const size_type dof = positions[red.index][index[red.index]] / red.stride;
  LAVO_ASSERT_THROW(dof < E.nrows(), "out of range");
  double s = 0;
  for (size_type q = E.jc[dof]; q < E.jc[dof + 1]; ++q) s += E.pr[q] * target_read(*v_, rest + E.ir[q] * red.stride);
  return s;
}

template <class V>
void asm_data<V>::copy_by_dofs(const std::vector<std::vector<size_type>> &positions, sparse_tensor_iterator &it,
                               const reduced_dimension &red) const {
  using asm_detail::flat_position;
  using asm_detail::target_read;
  if (it.nviews() == 0) return;
  const bool reduced = red.pmf && red.pmf->is_reduced();
  if (reduced && red.pmf->extension_matrix().ncols() != red.pmf->nb_dof()) LAVO_THROW_ERROR("dimensions mismatch");
  size_type index[256];
  do {
    if (!reduced)
      it.value() = target_read(*v_, flat_position(positions, it));
    else {
      for (dim_type d = 0; d < positions.size(); ++d) index[d] = it.index(d);
      it.value() = reduced_value(positions, index, red);
    }
  } while (it.next());
}

template <class V>
void asm_data<V>::copy_dense(const std::vector<std::vector<size_type>> &positions, const tensor_ranges &r,
                             double *out, const reduced_dimension &red) const {
  using asm_detail::target_read;
  const size_type nd = size_type(r.size());
  for (size_type x : r)
    if (x == 0) return;
  const bool reduced = red.pmf && red.pmf->is_reduced();
  if (reduced && red.pmf->extension_matrix().ncols() != red.pmf->nb_dof()) LAVO_THROW_ERROR("dimensions mismatch");
  if (nd == 0) {
    *out = target_read(*v_, 0);
    return;
  }
  // Odometer over the indexes above the first; the first runs in the inner loop.
  size_type index[256];  // only the first nd are used: no 1 KB clearing per call
  std::fill(index, index + nd, size_type(0));
  const std::vector<size_type> &p0 = positions[0];
  while (true) {
    size_type base = 0;
    for (size_type d = 1; d < nd; ++d) base += positions[d][index[d]];
    if (!reduced)
      for (size_type i = 0; i < r[0]; ++i) *out++ = target_read(*v_, base + p0[i]);
    else
      for (index[0] = 0; index[0] < r[0]; ++index[0]) *out++ = reduced_value(positions, index, red);
    size_type d = 1;
    while (d < nd && ++index[d] == r[d]) index[d++] = 0;
    if (d == nd) return;
  }
}

template <class V> void asm_data<V>::copy_at(const size_type *positions, size_type n, double *out) const {
  using asm_detail::target_read;
  for (size_type i = 0; i < n; ++i) out[i] = target_read(*v_, positions[i]);
}

// ----------------------------------------------------------------------- outputs

template <class V> ATN *asm_vec<V>::create_output(ATN_tensor &child, const dim_spec_list &dims) {
  return new asm_detail::ATN_array_output<V>(child, *v_, dims);
}

template <class M> ATN *asm_mat<M>::create_output(ATN_tensor &child, const mesh_fem &rows, const mesh_fem &cols) {
  return new asm_detail::ATN_smatrix_output<M>(child, rows, cols, *m_);
}

// --------------------------------------------------------------------- factories

template <class VEC> base_asm_vec *vec_factory<VEC>::create_vector(const dim_spec_list &dims) {
  const std::uint64_t n = dims.total_size();
  if (!dims.empty() && n == 0) {
    tensor_ranges r;
    for (const dim_spec &d : dims) r.push_back(d.size);
    LAVO_THROW_ERROR("tensor error: can't create a vector of size " << ranges_text(r));
  }
  vectors.emplace_back(new VEC(size_t(n), 0.0));
  wrappers.emplace_back(*vectors.back());
  return &wrappers.back();
}

template <class MAT> base_asm_mat *mat_factory<MAT>::create_matrix(size_type nr, size_type nc) {
  matrices.emplace_back(new MAT(nr, nc));
  wrappers.emplace_back(*matrices.back());
  return &wrappers.back();
}

} // namespace velmor

#endif
