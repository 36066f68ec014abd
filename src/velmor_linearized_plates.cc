// Checks of the linearized plate procedures (velmor_linearized_plates.h).
#include "velmor/velmor_linearized_plates.h"

#include "lavo/lavo_error.h"
#include "velmor/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void plate_spaces(const mesh_fem &mf_u3, const mesh_fem &mf_theta) {
  if (mf_u3.get_qdim() != 1 || mf_theta.get_qdim() != 2) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

void plate_data_qdim_one(const mesh_fem &mf_data) {
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
}

} // namespace asm_check
} // namespace velmor
