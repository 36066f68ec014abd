// Predefined assembly procedures: mass, stiffness, elasticity, Stokes, Helmholtz, source,
// normal source and Q u terms, and the assembly of Dirichlet constraints. Each checks the
// vector dimensions of its spaces, then runs one of the fixed programs of
// velmor_assembling_texts.h through one generic_assembly over one region.
// Every procedure adds into its outputs and never clears or resizes them: the caller sizes
// them (matrices nb_dof(rows) x nb_dof(cols), vectors nb_dof). A failed check raises the
// library error before anything is registered and leaves the outputs untouched; errors of
// the assembly itself may come after some contributions were added.
// Complex data take two passes of the same program, on the real then the imaginary parts
// (the operators are real); procedures without data add into a complex output's real part.
// Bodies: velmor_assembling_impl.h, included only by the files that instantiate them
// (velmor_assembling.cc for std::vector and col_matrix<wsvector>, the interface for its
// arrays).
#ifndef VELMOR_ASSEMBLING_H
#define VELMOR_ASSEMBLING_H

#include <complex>
#include <vector>

#include "procedures/velmor_assembling_texts.h"
#include "mesh/velmor_mesh_region.h"

namespace velmor {

class mesh_fem;
class mesh_im;

/// The real or imaginary part of a complex vector or matrix, seen by the assembly as real
/// data or as a real output: reads give that part, additions change that part only.
template <class C> struct complex_part {
  C *c;
  bool imag;
};

// ------------------------------------------------------------------------- builders

/// Runs `text` with mim, mf_u (#1), mf_data (#2), mf_extra (#3, when given), A ($1) and
/// M (M$1) over the region. Real data: one pass (M may be complex: real contributions go
/// to its real part). Complex data: the complex builder.
template <class MAT, class VECT>
void asm_matrix_with_data(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                          const mesh_region &region, const char *text, const mesh_fem *mf_extra = nullptr);
/// The same with the vector output V (V$1) and no third space.
template <class VEC, class VECT>
void asm_vector_with_data(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                          const mesh_region &region, const char *text);
/// Two passes: real parts of A and M, then imaginary parts.
template <class MAT, class VECT>
void asm_matrix_with_data_complex(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &A, const mesh_region &region, const char *text,
                                  const mesh_fem *mf_extra = nullptr);
template <class VEC, class VECT>
void asm_vector_with_data_complex(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &A, const mesh_region &region, const char *text);

// ------------------------------------------------------------------ linear procedures
// Checks raise "invalid data mesh fem (Qdim=1 required)", "wrong qdim for the mesh_fem",
// "invalid data mesh fem (same Qdim or Qdim=1 required)" or "invalid data mesh_fem (same
// Qdim or Qdim=1 required)" as documented per procedure.

template <class MAT>
void asm_mass_matrix(MAT &M, const mesh_im &mim, const mesh_fem &mf_u,
                     const mesh_region &region = mesh_region::all_convexes());
/// Density F on mf_data.
template <class MAT, class VECT>
void asm_mass_matrix_with_coeff(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                const VECT &F, const mesh_region &region = mesh_region::all_convexes());
/// Rows on mf1, columns on mf2; not symmetrised.
template <class MAT>
void asm_mass_matrix_two_fems(MAT &M, const mesh_im &mim, const mesh_fem &mf1, const mesh_fem &mf2,
                              const mesh_region &region = mesh_region::all_convexes());
/// Coefficient A on mf_data (Qdim 1 required).
template <class MAT, class VECT>
void asm_laplacian(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                   const mesh_region &region = mesh_region::all_convexes());
template <class MAT, class VECT>
void asm_vector_laplacian(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                          const mesh_region &region = mesh_region::all_convexes());
template <class MAT>
void asm_laplacian_unit(MAT &M, const mesh_im &mim, const mesh_fem &mf_u,
                        const mesh_region &region = mesh_region::all_convexes());
template <class MAT>
void asm_vector_laplacian_unit(MAT &M, const mesh_im &mim, const mesh_fem &mf_u,
                               const mesh_region &region = mesh_region::all_convexes());
/// Lamé coefficients on mf_data (Qdim 1), Qdim of mf_u equal to the mesh dimension.
template <class MAT, class VECT>
void asm_linear_elasticity(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                           const VECT &lambda, const VECT &mu,
                           const mesh_region &region = mesh_region::all_convexes());
template <class MAT, class VECT>
void asm_linear_elasticity_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &lambda,
                                 const VECT &mu, const mesh_region &region = mesh_region::all_convexes());
/// B: rows on the pressure space mf_p (Qdim 1), columns on mf_u.
template <class MAT>
void asm_linear_incompressibility(MAT &B, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                                  const mesh_region &region = mesh_region::all_convexes());
/// K on mf_u x mf_u and B on mf_u x mf_p in one pass; viscosity on mf_data (Qdim 1).
template <class MAT, class VECT>
void asm_stokes(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                const mesh_fem &mf_data, const VECT &viscosity,
                const mesh_region &region = mesh_region::all_convexes());
/// Mass weighted by the squared wave number K minus the Laplacian. Complex K: one pass
/// with the real and imaginary parts of K and M.
template <class MAT, class VECT>
void asm_helmholtz(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &K,
                   const mesh_region &region = mesh_region::all_convexes());
template <class MAT, class VECT>
void asm_helmholtz_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &K,
                         const mesh_region &region = mesh_region::all_convexes());
/// Load vector of F on mf_data; on a region of faces the Neumann term.
template <class VEC, class VECT>
void asm_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &F,
                     const mesh_region &region = mesh_region::all_convexes());
template <class VEC, class VECT>
void asm_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                           const mesh_region &region = mesh_region::all_convexes());
template <class VEC, class VECT>
void asm_normal_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &F,
                            const mesh_region &region);
template <class VEC, class VECT>
void asm_normal_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                                  const mesh_region &region);
/// Load vector of r (v.n), mf_u of Qdim the mesh's dimension, r scalar on mf_data (Qdim
/// 1) or, for the _const form, one value.
template <class VEC, class VECT>
void asm_normal_component_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                      const VECT &F, const mesh_region &region);
template <class VEC, class VECT>
void asm_normal_component_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                                            const mesh_region &region);
/// Boundary matrix of Q u, Q a q x q matrix per dof of mf_data (Qdim 1); the symmetrised
/// program when every block is symmetric.
template <class MAT, class VECT>
void asm_qu_term(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &Q,
                 const mesh_region &region);
template <class MAT, class VECT>
void asm_qu_term_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &Q, const mesh_region &region);

/// True when each of the n consecutive b x b blocks of Q (first index fastest) equals its
/// transpose exactly (NaN unequal; diagonals not compared). Never reads past Q: a short Q
/// raises "out of range" (the interface's arrays their own range error).
template <class VECT> bool is_block_symmetric(const VECT &Q, size_type b, size_type n);

// ------------------------------------------------------------ Dirichlet constraints

enum {
  DIRICHLET_BUILD_H = 1,
  DIRICHLET_BUILD_R = 2,
  DIRICHLET_SIMPLIFY = 4,
  DIRICHLET_BUILD_ALL = 7,
};

/// H += boundary mass between mf_mult (rows) and mf_u; R += source of r_data (layout of
/// asm_source_term on mf_mult, mf_r). The region must hold faces only.
template <class MAT, class VEC, class VECT>
void asm_dirichlet_constraints(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_mult,
                               const mesh_fem &mf_r, const VECT &r_data, const mesh_region &region,
                               int version = DIRICHLET_BUILD_ALL);
/// h(x) u(x) = r(x): H += Q u term of h_data (Q x Q per dof of mf_h, column by column),
/// its block outside the region's dofs cleared; R += source of r_data (Q per dof of mf_r).
/// With DIRICHLET_SIMPLIFY and mf_h, mf_r the same object, the rows of Lagrange nodes on
/// the region become nodal equations. A reduced space drops only the simplification
/// ("Sorry, no simplification for reduced fems", level 1).
template <class MAT, class VEC, class VECT>
void asm_generalized_dirichlet_constraints(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u,
                                           const mesh_fem &mf_h, const mesh_fem &mf_r, const VECT &h_data,
                                           const VECT &r_data, const mesh_region &region,
                                           int version = DIRICHLET_BUILD_ALL);
/// u.n = r against mf_mult (Qdim of mf_u / N); r_data Qm or Qm.N values per dof of mf_r.
/// Always removes the entries of H at most max|H| eps 100.
template <class MAT, class VEC, class VECT>
void asm_normal_component_dirichlet(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u,
                                    const mesh_fem &mf_mult, const mesh_fem &mf_r, const VECT &r_data,
                                    const mesh_region &region, int version = DIRICHLET_BUILD_ALL);
/// du/dn = r against mf_mult; r_data a field to derive or N values per dof of mf_r.
template <class MAT, class VEC, class VECT>
void asm_normal_derivative_dirichlet(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u,
                                     const mesh_fem &mf_mult, const mesh_fem &mf_r, const VECT &r_data,
                                     const mesh_region &region, bool r_is_to_be_derived,
                                     int version = DIRICHLET_BUILD_ALL);

// ---------------------------------------------------------------- common checks
// Raised from velmor_assembling.cc; the texts are those callers compare.
namespace asm_check {
void data_qdim_one(const mesh_fem &mf_data);
void qdim_equals_dim(const mesh_fem &mf_u);
/// q(mf_data) = 1 or q(mf_data) = q(mf_u); normal_form picks the "mesh_fem" spelling.
void source_data(const mesh_fem &mf_u, const mesh_fem &mf_data, bool normal_form);
/// Binds the region to mim's mesh and requires faces only.
void faces_region(const mesh_region &region, const mesh_im &mim);
/// The level-1 warning of a simplification refused on reduced spaces.
void warn_no_simplification();
[[noreturn]] void raise_assembling(const char *message);
/// "invalid data mesh fem (Qdim=1 required)" raised from velmor_fourth_order.cc.
void fourth_order_data_qdim_one(const mesh_fem &mf_data);
} // namespace asm_check

} // namespace velmor

#endif
