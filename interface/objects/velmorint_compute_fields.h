// What the compute command does with fields on spaces: interpolation onto another space
// (the output shaped after the field's copies), gradients and Hessians of packed fields,
// and the warning about targets that are not Lagrange spaces.
#ifndef VELMORINT_COMPUTE_FIELDS_H
#define VELMORINT_COMPUTE_FIELDS_H

#include "interface/core/velmorint_args.h"

namespace velmor {
class mesh_fem;
}

namespace velmorint {

/// Writes "WARNING: n elements on N are NOT lagrange elements" to the info stream when
/// some convex of the space's mesh carries a non-Lagrange element.
void warn_non_lagrange_elements(const velmor::mesh_fem &mf);

/// U (real or complex, last dimension over S's dofs) interpolated onto the space of the
/// next input; the result is the next output.
void compute_interpolate_on(const velmor::mesh_fem &S, mexargs_in &in, mexargs_out &out, const darray &U);
void compute_interpolate_on(const velmor::mesh_fem &S, mexargs_in &in, mexargs_out &out, const carray &U);

/// The gradients (Hessians) of the fields packed in U, in an output of shape
/// [N (, N), field dims, (qm,) nb_dof(target)].
void field_gradient_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                             const darray &U);
void field_gradient_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                             const carray &U);
void field_hessian_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                            const darray &U);
void field_hessian_to_array(unsigned qm, const velmor::mesh_fem &target, mexargs_out &out, const velmor::mesh_fem &mf,
                            const carray &U);

} // namespace velmorint

#endif
