// Checks of the nonlinear elasticity procedures (velmor_nonlinear_elasticity.h).
#include "velmor/velmor_nonlinear_elasticity.h"

#include "lavo/lavo_error.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void nonlinear_elasticity_qdim(const mesh_fem &mf, bool exactly) {
  const size_type q = mf.get_qdim(), N = mf.linked_mesh().dim();
  if (exactly ? q != N : q < N) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace asm_check
} // namespace velmor
