// Instances of the predefined assembly procedures over the interface's arrays (darray,
// carray), and the Dirichlet driver.
#include "interface/objects/velmorint_asm_procedures.h"

#include "assembly/velmor_asm_compressed.h"
#include "procedures/velmor_assembling_impl.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_asm.h"

namespace velmor {

// Column matrices over wsvector for real and complex scalars. The Dirichlet driver builds its HH
// with these same types, so the instances made by the macro below must keep matching them.
typedef lavo::col_matrix<lavo::wsvector<double>> rmat;
typedef lavo::col_matrix<lavo::wsvector<std::complex<double>>> cmat;
using velmorint::carray;
using velmorint::darray;

// Only what vm_asm calls with these arrays; its Helmholtz operator uses the library's
// instances. The real matrices it hands out are assembled straight into compressed
// columns.
typedef asm_compressed_matrix zmat;
// The template bodies come from velmor_assembling_impl.h; instantiating them here lets other units
// link against these argument types without including it. A call with another matrix or array type
// needs an instance of its own.
template void asm_mass_matrix_two_fems(zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &,
                                       const mesh_region &);
template void asm_laplacian(zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const darray &,
                            const mesh_region &);
template void asm_linear_elasticity(zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const darray &,
                                    const darray &, const mesh_region &);
template void asm_stokes(zmat &, zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const mesh_fem &,
                         const darray &, const mesh_region &);
template void asm_bilaplacian(zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const darray &,
                              const mesh_region &);
template void asm_bilaplacian_kl(zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const darray &,
                                 const darray &, const mesh_region &);
template void asm_qu_term(zmat &, const mesh_im &, const mesh_fem &, const mesh_fem &, const darray &,
                          const mesh_region &);

// MAT and ARRAY must have the same scalar type, since one instance mixes them. The last procedure
// is the one asm_dirichlet_driver calls, and its int takes the build flags, such as
// DIRICHLET_BUILD_ALL.
#define VM_ASM_INTERFACE_DATA_PROCEDURES(MAT, ARRAY)                                                                 \
  template void asm_source_term(ARRAY &, const mesh_im &, const mesh_fem &, const mesh_fem &, const ARRAY &,         \
                                const mesh_region &);                                                                \
  template void asm_qu_term(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const ARRAY &,               \
                            const mesh_region &);                                                                    \
  template void asm_generalized_dirichlet_constraints(MAT &, ARRAY &, const mesh_im &, const mesh_fem &,             \
                                                      const mesh_fem &, const mesh_fem &, const ARRAY &,             \
                                                      const ARRAY &, const mesh_region &, int);

VM_ASM_INTERFACE_DATA_PROCEDURES(rmat, darray)
VM_ASM_INTERFACE_DATA_PROCEDURES(cmat, carray)

} // namespace velmor

namespace velmorint {

namespace {
// Maps a scalar type to its array handle and to the matching read and create calls, so the driver
// is written once. The primary template has no definition: a T other than double or
// std::complex<double> fails to compile.
template <class T> struct arrays_of;
template <> struct arrays_of<double> {
  static darray read(const mexarg_in &a) { return a.to_darray(); }
  static darray read(const mexarg_in &a, int m, int n) { return a.to_darray(m, n); }
  static darray create(mexarg_out &o, unsigned n) { return o.create_darray_v(n); }
};
template <> struct arrays_of<std::complex<double>> {
  static carray read(const mexarg_in &a) { return a.to_carray(); }
  static carray read(const mexarg_in &a, int m, int n) { return a.to_carray(m, n); }
  static carray create(mexarg_out &o, unsigned n) { return o.create_carray_v(n); }
};
} // namespace

// T sets the type of the data, the matrix and the vector together. Both inputs are read with their
// expected sizes before an output slot is taken, and two slots are then popped whatever the caller
// asked for.
template <class T>
void asm_dirichlet_driver(mexargs_out &out, const velmor::mesh_im &mim, const velmor::mesh_fem &mf_u,
                          const velmor::mesh_fem &mf_d, const velmor::mesh_region &region, const mexarg_in &H_arg,
                          const mexarg_in &R_arg) {
  const int q = mf_u.get_qdim(), nd = int(mf_d.nb_dof());
  const velmor::size_type nu = mf_u.nb_dof();
  auto H = arrays_of<T>::read(H_arg);
  // Both layouts hold the same q * q * nd values in column-major order, so H goes on without
  // reshaping: with q = 2 and nd = 5, a 4 by 5 and a 2 by 2 by 5 array each hold 20 values, four
  // in a row per dof of mf_d.
  if (H.ndim() == 2)
    H_arg.check_dimensions(H, q * q, nd);
  else
    H_arg.check_dimensions(H, q, q, nd);
  const auto R = arrays_of<T>::read(R_arg, q, nd);
  lavo::col_matrix<lavo::wsvector<T>> HH(nu, nu);
  // The order of the two pops decides which output is which: matrix first, vector second. Both are
  // needed now because RR is created in the second slot before the matrix for the first one is
  // assembled.
  mexarg_out first = out.pop();
  mexarg_out second = out.pop();
  auto RR = arrays_of<T>::create(second, unsigned(nu));
  // mf_d is given twice because H and R are described on the same space. RR is a handle on the
  // output array, so its values are in place on return, while HH is local and still has to be
  // handed over.
  velmor::asm_generalized_dirichlet_constraints(HH, RR, mim, mf_u, mf_d, mf_d, H, R, region,
                                                velmor::DIRICHLET_BUILD_ALL);
  first.from_sparse(HH);
}

// The header only declares the template, so the instances callers can link to are the two made
// here.
template void asm_dirichlet_driver<double>(mexargs_out &, const velmor::mesh_im &, const velmor::mesh_fem &,
                                           const velmor::mesh_fem &, const velmor::mesh_region &, const mexarg_in &,
                                           const mexarg_in &);
template void asm_dirichlet_driver<std::complex<double>>(mexargs_out &, const velmor::mesh_im &,
                                                         const velmor::mesh_fem &, const velmor::mesh_fem &,
                                                         const velmor::mesh_region &, const mexarg_in &,
                                                         const mexarg_in &);

} // namespace velmorint
