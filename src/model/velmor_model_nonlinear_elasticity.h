// The model bricks of large-deformation elasticity: hyperelastic internal forces with a
// law of velmor_nonlinear_elasticity.h, the incompressibility constraint det(I + grad u)
// = 1, and the von Mises or Tresca value of the Cauchy stress.
#ifndef VELMOR_MODEL_NONLINEAR_ELASTICITY_H
#define VELMOR_MODEL_NONLINEAR_ELASTICITY_H

#include <string>
#include <vector>

#include "mechanics/velmor_nonlinear_elasticity.h"
#include "model/velmor_models.h"

namespace velmor {

/// Hyperelastic internal forces of varname with the law (which outlives the brick) and
/// its parameters in dataname; pseudo potential: the stored energy. Returns the brick's
/// number; region size_type(-1) is the whole mesh.
size_type add_nonlinear_elasticity_brick(model &md, const mesh_im &mim, const std::string &varname,
                                         const abstract_hyperelastic_law &law, const std::string &dataname,
                                         size_type region = size_type(-1));
/// det(I + grad u) = 1 weakly, multname the pressure.
size_type add_nonlinear_incompressibility_brick(model &md, const mesh_im &mim, const std::string &varname,
                                                const std::string &multname, size_type region = size_type(-1));
/// The von Mises (or Tresca) value of the Cauchy stress of varname at each dof of mf_vm (a
/// scalar Lagrange space of the same mesh). Fails "The vector has not the good size",
/// "Target dimension of mf_vm should be 1", "Von Mises or Tresca: the displacement should
/// have the mesh's dimension, or 3 on a 2-D mesh".
void compute_Von_Mises_or_Tresca(const model &md, const std::string &varname, const abstract_hyperelastic_law &law,
                                 const std::string &dataname, const mesh_fem &mf_vm, std::vector<scalar_type> &VM,
                                 bool tresca);

} // namespace velmor

#endif
