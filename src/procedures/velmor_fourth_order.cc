// Checks of the fourth-order procedures (velmor_fourth_order.h).
#include "procedures/velmor_fourth_order.h"

#include "core/core_error.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {
namespace asm_check {

void fourth_order_data_qdim_one(const mesh_fem &mf_data) {
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
}

void raise_fourth_order(const char *message) { LAVO_THROW_ERROR(message); }

// With N = 2, q = 1 and d = 4 give 1, while q = 3 and d = 12 give 3. On a one-dimensional mesh N *
// N is 1, so the order of the tests makes layouts 0 and 2 win.
size_type normal_derivative_layout(const mesh_fem &mf_u, size_type d) {
  const size_type q = mf_u.get_qdim(), N = mf_u.linked_mesh().dim();
  if (q == 1 && d == 1) return 0;
  if (q == 1 && d == N * N) return 1;
  if (q >= 2 && d == q) return 2;
  if (q >= 2 && d == q * N * N) return 3;
  LAVO_THROW_ERROR("invalid rhs vector");
}

} // namespace asm_check

} // namespace velmor
