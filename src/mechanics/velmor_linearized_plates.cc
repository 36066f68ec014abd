#include "mechanics/velmor_linearized_plates.h"

#include "fem/velmor_fem_context.h"
#include "core/core_error.h"
#include "space/velmor_mesh_fem.h"

namespace velmor {

namespace {
struct plate_edge {
  unsigned a, b, direction;
};
// The four edges of the quadrilateral with the reference direction they follow.
constexpr plate_edge edges[4] = {{0, 1, 0}, {2, 3, 0}, {0, 2, 1}, {1, 3, 1}};
} // namespace

void mitc4_projection_term::compute(const element_eval_context &ctx, base_tensor &t) {
  t.adjust_sizes(sizes_);
  std::fill(t.begin(), t.end(), 0.0);
  const base_matrix &G = ctx.G(), &K = ctx.K();
  // Checked reads: a matrix too small fails here rather than reading beyond it.
  (void)G(1, 3);
  (void)K(1, 1);
  for (const plate_edge &e : edges) {
    const double ex[2] = {G(0, e.b) - G(0, e.a), G(1, e.b) - G(1, e.a)};
    // The edge adds e_r K(k, d) to the row blocks of its end points n and the column
    // blocks of its end points m: to (a, a), (a, b), (b, a) and (b, b).
    const unsigned ends[2] = {e.a, e.b};
    for (unsigned n : ends)
      for (unsigned m : ends)
        for (unsigned k = 0; k < 2; ++k)
          for (unsigned r = 0; r < 2; ++r) t[(2 * n + k) + 8 * (2 * m + r)] += 0.5 * ex[r] * K(k, e.direction);
  }
}

namespace asm_check {

void plate_spaces(const mesh_fem &mf_u3, const mesh_fem &mf_theta) {
  if (mf_u3.get_qdim() != 1 || mf_theta.get_qdim() != 2) LAVO_THROW_ERROR("wrong qdim for the mesh_fem");
}

void sub_matrix_fits(size_type nrows, size_type ncols, size_type nr, size_type nc) {
  if (nr > nrows || nc > ncols) LAVO_THROW_ERROR("sub matrix too large");
}

void plate_data_qdim_one(const mesh_fem &mf_data) {
  if (mf_data.get_qdim() != 1) LAVO_THROW_ERROR("invalid data mesh fem (Qdim=1 required)");
}

} // namespace asm_check

} // namespace velmor
