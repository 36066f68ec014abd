// The MITC4 shear projection of Reissner-Mindlin plates on four-node quadrilaterals: at
// each integration point, the 8 x 8 matrix that maps the element's eight rotation dofs
// (component q of node n at local dof 2n + q) onto the coefficients of the rotation
// projected along the element edges, in the same local basis.
#ifndef VELMOR_LINEARIZED_PLATES_H
#define VELMOR_LINEARIZED_PLATES_H

#include "integration/velmor_mat_elem_type.h"
#include "procedures/velmor_assembling.h"

namespace velmor {

class mitc4_projection_term : public nonlinear_elem_term {
public:
  mitc4_projection_term() : sizes_{8, 8} {}
  const bgeot::multi_index &sizes() const override { return sizes_; }
  /// Reads the node coordinates G (2 rows, 4 columns at least) and the transformation
  /// gradient K (2 x 2 at least) of the context ("out of range" otherwise). Edges 0-1 and
  /// 2-3 go with the first reference direction, 0-2 and 1-3 with the second.
  void compute(const element_eval_context &ctx, base_tensor &t) override;

private:
  bgeot::multi_index sizes_;
};

// ---------------------------------------------------------------- assembly procedures

class nonlinear_elem_term;

/// Adds (x, y) of M at (y, x) of the matrix it refers to: a block written transposed.
template <class MAT> struct transposed_target {
  MAT *m;
};

template <class VEC>
void asm_normal_cross_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_theta, const mesh_region &region);
template <class MAT>
void asm_plate_coupling_grad(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                             const mesh_region &region = mesh_region::all_convexes());
/// (curl q, theta) with curl q = (dq/dy, -dq/dx): q on mf_u3 (rows), theta on mf_theta.
/// Unlike (q, rot theta) it keeps the boundary term, so that with q free on the boundary
/// it also asks theta . t = 0 there.
template <class MAT>
void asm_plate_coupling_curl(MAT &M, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                             const mesh_region &region = mesh_region::all_convexes());
/// The four blocks without the shear projection: K11 (u3, u3), K12 (u3, theta), K21
/// (theta, u3, written transposed), K22 (theta, theta); shear modulus mu on mf_data.
template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim, const mesh_fem &mf_u3,
                                 const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                                 const mesh_region &region = mesh_region::all_convexes());

/// The same blocks with the MITC4 projection of the shear strain: `projection` (sizes
/// 8 x 8) is registered as the first nonlinear term (NonLin(#2) of the program); the
/// caller builds it and keeps it alive for the call.
template <class MAT, class VECT>
void asm_mixed_plate_terms_with_projection(MAT &K11, MAT &K12, MAT &K21, MAT &K22, const mesh_im &mim,
                                           const mesh_fem &mf_u3, const mesh_fem &mf_theta, const mesh_fem &mf_data,
                                           const VECT &mu, const nonlinear_elem_term &projection,
                                           const mesh_region &region = mesh_region::all_convexes());
/// The single-matrix forms: one matrix RM holding the four blocks at [0, a) x [0, a),
/// [0, a) x [a, a + b), [a, a + b) x [0, a) and [a, a + b) x [a, a + b) (a, b the dofs of
/// mf_u3, mf_theta); "sub matrix too large" when RM is smaller than (a + b) x (a + b).
template <class MAT, class VECT>
void asm_mixed_plate_terms_plain(MAT &RM, const mesh_im &mim, const mesh_fem &mf_u3, const mesh_fem &mf_theta,
                                 const mesh_fem &mf_data, const VECT &mu,
                                 const mesh_region &region = mesh_region::all_convexes());
template <class MAT, class VECT>
void asm_mixed_plate_terms_with_projection(MAT &RM, const mesh_im &mim, const mesh_fem &mf_u3,
                                           const mesh_fem &mf_theta, const mesh_fem &mf_data, const VECT &mu,
                                           const nonlinear_elem_term &projection,
                                           const mesh_region &region = mesh_region::all_convexes());

namespace asm_check {
/// "sub matrix too large" unless the matrix has at least nr rows and nc columns.
void sub_matrix_fits(size_type nrows, size_type ncols, size_type nr, size_type nc);
void plate_spaces(const mesh_fem &mf_u3, const mesh_fem &mf_theta);
void plate_data_qdim_one(const mesh_fem &mf_data);
} // namespace asm_check

} // namespace velmor

#endif
