// Check of the elastoplastic tangent (velmor_plasticity.h).
#include "velmor/velmor_plasticity.h"

#include "lavo/lavo_error.h"
#include "velmor/velmor_mesh.h"
#include "velmor/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void plasticity_qdim(const mesh_fem &mf_u) {
  if (mf_u.get_qdim() != mf_u.linked_mesh().dim()) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

} // namespace asm_check
} // namespace velmor
