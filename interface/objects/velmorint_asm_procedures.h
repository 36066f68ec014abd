// The predefined assembly procedures seen from the interface: the Dirichlet driver of the
// assembly command's "dirichlet" sub-command. The procedures themselves are instantiated
// for the interface's arrays in velmorint_asm_procedures.cc.
#ifndef VELMORINT_ASM_PROCEDURES_H
#define VELMORINT_ASM_PROCEDURES_H

namespace velmor {
class mesh_fem;
class mesh_im;
class mesh_region;
} // namespace velmor

namespace velmorint {

class mexarg_in;
class mexargs_out;

/// h u = r on the region with h and r given on mf_d (T = double or complex): reads H as
/// (q q) x n_d when it has two dimensions, else q x q x n_d, and R as q x n_d; outputs the
/// sparse n_u x n_u constraint matrix, then the vector of n_u values, assembled with the
/// nodal simplification.
template <class T>
void asm_dirichlet_driver(mexargs_out &out, const velmor::mesh_im &mim, const velmor::mesh_fem &mf_u,
                          const velmor::mesh_fem &mf_d, const velmor::mesh_region &region, const mexarg_in &H_arg,
                          const mexarg_in &R_arg);

} // namespace velmorint

#endif
