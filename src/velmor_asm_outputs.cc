// Output nodes, data sources and factories of the assembly language.
#include "velmor/velmor_asm_outputs.h"

#include "velmor/velmor_asm_outputs_impl.h"

namespace velmor {

template class asm_data<std::vector<double>>;
template class asm_vec<std::vector<double>>;
template class asm_mat<asm_col_ws_matrix>;
template class asm_mat<asm_col_rs_matrix>;
template class asm_mat<asm_row_rs_matrix>;
template class vec_factory<std::vector<double>>;
template class mat_factory<asm_col_ws_matrix>;

} // namespace velmor
