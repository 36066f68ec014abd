// Output nodes, data sources and factories of the assembly language.
#include "assembly/velmor_asm_outputs.h"

#include "assembly/velmor_asm_outputs_impl.h"

namespace velmor {

// Supports matrix outputs with a walk of the child's stored entries and the error raised when its
// shape does not fit, and emits the template bodies for the supported storages. The walk keeps
// addresses of value cells, not numbers, so later convexes read fresh values through the same list
// until a shape change clears it.
void cache_matrix_entries(sparse_tensor_iterator &it, std::vector<matrix_entry_ref> &cache) {
  if (it.nviews() == 0) return;
  it.rewind();
  // The current entry is stored before advancing, so the first one after the rewind is kept.
  do cache.push_back(matrix_entry_ref{&it.value(), it.index(0), it.index(1)});
  while (it.next());
}

[[noreturn]] void elementary_matrix_error(const tensor_ranges &cr, size_type nb_r, size_type nb_c, size_type cv) {
  // Tested first because the second message assumes two indexes: a 3x4x2 child stops here, while
  // 3x4 against an expected 3x6 reaches the size mismatch.
  if (cr.size() != 2) LAVO_THROW_ERROR("tensor error: cannot write a " << cr.size() << "D-tensor into a matrix!");
  LAVO_THROW_ERROR("tensor error: size mismatch for sparse matrix output: tensor dimension is "
                   << ranges_text(cr) << ", while the elementary matrix for convex " << cv << " should have " << nb_r
                   << "x" << nb_c << " elements");
}

// Each instantiation pairs with an extern template declaration in the header; dropping one leaves
// callers that include only that header with unresolved symbols.
template class asm_data<std::vector<double>>;
template class asm_vec<std::vector<double>>;
template class asm_mat<asm_col_ws_matrix>;
template class asm_mat<asm_col_rs_matrix>;
template class asm_mat<asm_row_rs_matrix>;
template class asm_data<asm_const_vector_slice>;
template class asm_data<asm_const_real_part_vector>;
template class asm_data<asm_const_imag_part_vector>;
template class asm_vec<asm_vector_slice>;
template class asm_vec<asm_real_part_vector>;
template class asm_vec<asm_imag_part_vector>;
template class asm_mat<asm_col_rs_cmatrix>;
template class asm_mat<asm_row_rs_cmatrix>;
template class asm_mat<asm_col_ws_cmatrix>;
template class asm_mat<asm_sub_col_matrix>;
template class asm_mat<asm_sub_sub_col_matrix>;
template class asm_mat<asm_transposed_sub_matrix>;
template class asm_mat<asm_transposed_sub_sub_matrix>;
template class asm_mat<asm_real_part_col_rs>;
template class asm_mat<asm_imag_part_col_rs>;
template class asm_mat<asm_real_part_row_rs>;
template class asm_mat<asm_imag_part_row_rs>;
template class asm_mat<asm_real_part_col_ws>;
template class asm_mat<asm_imag_part_col_ws>;
template class vec_factory<std::vector<double>>;
template class mat_factory<asm_col_ws_matrix>;

} // namespace velmor
