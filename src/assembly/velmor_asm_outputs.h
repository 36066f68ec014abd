// Wrappers through which the assembly language reads data arrays and adds into output
// vectors and matrices, and the factories that make the outputs a text names but the
// caller did not supply. Instances (explicit, in velmor_asm_outputs.cc): data and vectors
// std::vector<double>, slices of it, real and imaginary parts of a complex one; matrices
// col_matrix<wsvector<double>>, col_matrix<rsvector<double>>, row_matrix<rsvector<double>>,
// their complex forms (the value goes to the real part), blocks of column matrices and
// of blocks, their transposes, the complex forms' real and imaginary parts; factories
// vec_factory<std::vector<double>>, mat_factory<col_matrix<wsvector<double>>>.
// Errors (library errors): "tensor error: wrong size for output vector: supplied vector
// size is N while it should be M" (at parse and at every run), "tensor error: can't
// output a tensor of dimensions R into an output array of size S", "To be verified ... ",
// "dimensions mismatch", "tensor error: cannot write a nD-tensor into a matrix!",
// "tensor error: size mismatch for sparse matrix output: ...", "out of range" for an index
// beyond the target.
#ifndef VELMOR_ASM_OUTPUTS_H
#define VELMOR_ASM_OUTPUTS_H

#include <deque>
#include <memory>
#include <vector>

#include <complex>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_dense.h"
#include "lavo/lavo_sub_index.h"
#include "lavo/lavo_views.h"
#include "lavo/lavo_rsvector.h"
#include "lavo/lavo_wsvector.h"
#include "assembly/velmor_assembling_tensors.h"

namespace velmor {

/// A data vector read in place (not owned).
template <class V> class asm_data : public base_asm_data {
public:
  explicit asm_data(const V &v) : v_(&v) {}
  size_type size() const override;
  void copy_by_dofs(const std::vector<std::vector<size_type>> &positions, sparse_tensor_iterator &it,
                    const reduced_dimension &red) const override;
  void copy_dense(const std::vector<std::vector<size_type>> &positions, const tensor_ranges &r, double *out,
                  const reduced_dimension &red) const override;
  void copy_at(const size_type *positions, size_type n, double *out) const override;

private:
  double reduced_value(const std::vector<std::vector<size_type>> &positions, const size_type *index,
                       const reduced_dimension &red) const;
  const V *v_;
};

/// An output vector (not owned).
template <class V> class asm_vec : public base_asm_vec {
public:
  explicit asm_vec(V &v) : v_(&v) {}
  ATN *create_output(ATN_tensor &child, const dim_spec_list &dims) override;
  V &vec() const { return *v_; }

private:
  V *v_;
};

/// An output matrix (not owned).
template <class M> class asm_mat : public base_asm_mat {
public:
  explicit asm_mat(M &m) : m_(&m) {}
  ATN *create_output(ATN_tensor &child, const mesh_fem &rows, const mesh_fem &cols) override;
  M &mat() const { return *m_; }

private:
  M *m_;
};

/// Makes zero vectors of the asked shape; owns them and their wrappers.
template <class VEC> class vec_factory : public base_vec_factory {
public:
  base_asm_vec *create_vector(const dim_spec_list &dims) override;
  size_type size() const { return size_type(vectors.size()); }
  VEC &vector(size_type i) { return *vectors[i]; }

private:
  std::deque<std::unique_ptr<VEC>> vectors;
  std::deque<asm_vec<VEC>> wrappers;
};

/// Makes empty nr x nc matrices; owns them and their wrappers.
template <class MAT> class mat_factory : public base_mat_factory {
public:
  base_asm_mat *create_matrix(size_type nr, size_type nc) override;
  size_type size() const { return size_type(matrices.size()); }
  MAT &matrix(size_type i) { return *matrices[i]; }

private:
  std::deque<std::unique_ptr<MAT>> matrices;
  std::deque<asm_mat<MAT>> wrappers;
};

/// The checks of a matrix output on convex cv: the child has two indexes ("tensor
/// error: cannot write a nD-tensor into a matrix!") of sizes nb_r and nb_c, the dof
/// counts of the two spaces on cv ("tensor error: size mismatch for sparse matrix
/// output: ...").
[[noreturn]] void elementary_matrix_error(const tensor_ranges &child_ranges, size_type nb_r, size_type nb_c,
                                          size_type cv);
inline void check_elementary_matrix(const tensor_ranges &child_ranges, size_type nb_r, size_type nb_c, size_type cv) {
  if (child_ranges.size() != 2 || child_ranges[0] != nb_r || child_ranges[1] != nb_c)
    elementary_matrix_error(child_ranges, nb_r, nb_c, cv);
}

/// One stored entry of a matrix output's child: its value cell and its two indexes.
struct matrix_entry_ref {
  const double *cell;
  size_type i, j;
};
/// Appends the entries of the iterator's view in its order (nothing without a view): a
/// matrix output walks its child once per shape, then reads the cells.
void cache_matrix_entries(sparse_tensor_iterator &it, std::vector<matrix_entry_ref> &cache);

typedef lavo::col_matrix<lavo::wsvector<double>> asm_col_ws_matrix;
typedef lavo::col_matrix<lavo::rsvector<double>> asm_col_rs_matrix;
typedef lavo::row_matrix<lavo::rsvector<double>> asm_row_rs_matrix;

// Views the outputs and data also take (made by the lavo view functions; keep the view
// object alive as long as its wrapper):
//   a contiguous slice of a dense vector, lavo::sub_vector(v, lavo::sub_interval(a, b));
typedef lavo::tab_ref_with_origin<double> asm_vector_slice;
typedef lavo::tab_ref_with_origin<const double> asm_const_vector_slice;
//   the real or imaginary part of a dense complex vector, lavo::real_part(v) / imag_part(v);
typedef std::vector<std::complex<double>> asm_complex_vector;
typedef decltype(lavo::real_part(std::declval<asm_complex_vector &>())) asm_real_part_vector;
typedef decltype(lavo::imag_part(std::declval<asm_complex_vector &>())) asm_imag_part_vector;
typedef decltype(lavo::real_part(std::declval<const asm_complex_vector &>())) asm_const_real_part_vector;
typedef decltype(lavo::imag_part(std::declval<const asm_complex_vector &>())) asm_const_imag_part_vector;
//   complex sparse matrices (a real value goes to the real part);
typedef lavo::col_matrix<lavo::rsvector<std::complex<double>>> asm_col_rs_cmatrix;
typedef lavo::row_matrix<lavo::rsvector<std::complex<double>>> asm_row_rs_cmatrix;
typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> asm_col_ws_cmatrix;
//   a block, lavo::sub_matrix(m, sub_interval, sub_interval), a block of a block, and
//   their transposes, lavo::transposed(block);
typedef decltype(lavo::sub_matrix(std::declval<asm_col_rs_matrix &>(), std::declval<const lavo::sub_interval &>(),
                                  std::declval<const lavo::sub_interval &>())) asm_sub_col_matrix;
typedef decltype(lavo::sub_matrix(std::declval<asm_sub_col_matrix &>(), std::declval<const lavo::sub_interval &>(),
                                  std::declval<const lavo::sub_interval &>())) asm_sub_sub_col_matrix;
typedef decltype(lavo::transposed(std::declval<asm_sub_col_matrix &>())) asm_transposed_sub_matrix;
typedef decltype(lavo::transposed(std::declval<asm_sub_sub_col_matrix &>())) asm_transposed_sub_sub_matrix;
//   the real or imaginary part of a complex sparse matrix, lavo::real_part(m) / imag_part(m).
typedef decltype(lavo::real_part(std::declval<asm_col_rs_cmatrix &>())) asm_real_part_col_rs;
typedef decltype(lavo::imag_part(std::declval<asm_col_rs_cmatrix &>())) asm_imag_part_col_rs;
typedef decltype(lavo::real_part(std::declval<asm_row_rs_cmatrix &>())) asm_real_part_row_rs;
typedef decltype(lavo::imag_part(std::declval<asm_row_rs_cmatrix &>())) asm_imag_part_row_rs;
typedef decltype(lavo::real_part(std::declval<asm_col_ws_cmatrix &>())) asm_real_part_col_ws;
typedef decltype(lavo::imag_part(std::declval<asm_col_ws_cmatrix &>())) asm_imag_part_col_ws;

extern template class asm_data<std::vector<double>>;
extern template class asm_vec<std::vector<double>>;
extern template class asm_mat<asm_col_ws_matrix>;
extern template class asm_mat<asm_col_rs_matrix>;
extern template class asm_mat<asm_row_rs_matrix>;
extern template class asm_data<asm_const_vector_slice>;
extern template class asm_data<asm_const_real_part_vector>;
extern template class asm_data<asm_const_imag_part_vector>;
extern template class asm_vec<asm_vector_slice>;
extern template class asm_vec<asm_real_part_vector>;
extern template class asm_vec<asm_imag_part_vector>;
extern template class asm_mat<asm_col_rs_cmatrix>;
extern template class asm_mat<asm_row_rs_cmatrix>;
extern template class asm_mat<asm_col_ws_cmatrix>;
extern template class asm_mat<asm_sub_col_matrix>;
extern template class asm_mat<asm_sub_sub_col_matrix>;
extern template class asm_mat<asm_transposed_sub_matrix>;
extern template class asm_mat<asm_transposed_sub_sub_matrix>;
extern template class asm_mat<asm_real_part_col_rs>;
extern template class asm_mat<asm_imag_part_col_rs>;
extern template class asm_mat<asm_real_part_row_rs>;
extern template class asm_mat<asm_imag_part_row_rs>;
extern template class asm_mat<asm_real_part_col_ws>;
extern template class asm_mat<asm_imag_part_col_ws>;
extern template class vec_factory<std::vector<double>>;
extern template class mat_factory<asm_col_ws_matrix>;

} // namespace velmor

#endif
