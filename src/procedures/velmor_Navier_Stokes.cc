// Check of the Navier-Stokes procedures (velmor_Navier_Stokes.h).
#include "procedures/velmor_Navier_Stokes.h"

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void navier_stokes_qdim(const mesh_fem &mf) {
  if (mf.get_qdim() != mf.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace asm_check
} // namespace velmor
