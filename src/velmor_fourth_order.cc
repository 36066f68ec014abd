// Checks of the fourth-order procedures (velmor_fourth_order.h).
#include "lavo/lavo_error.h"
#include "velmor/velmor_assembling.h"
#include "velmor/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void fourth_order_data_qdim_one(const mesh_fem &mf_data) {
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
}

} // namespace asm_check
} // namespace velmor
