// Check of the Navier-Stokes procedures (velmor_Navier_Stokes.h).
#include "velmor/velmor_Navier_Stokes.h"

#include "lavo/lavo_error.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void navier_stokes_qdim(const mesh_fem &mf) {
  if (mf.get_qdim() != mf.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace asm_check
} // namespace velmor
