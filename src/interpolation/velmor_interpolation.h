// Interpolation of fields between finite-element spaces: on one mesh (each target node
// takes the source field's value there), between meshes (target nodes located in the
// source mesh first), and at the points of a locator. Fields hold q copies (entry
// d * q + w); a target of Qdim 1 receives every component of a source of Qdim Qs.
// Matrix forms build M with V = M U. Real and complex fields share one algorithm.
#ifndef VELMOR_INTERPOLATION_H
#define VELMOR_INTERPOLATION_H

#include <complex>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_wsvector.h"
#include "space/velmor_mesh_fem.h"
#include "interpolation/velmor_point_locator.h"

namespace velmor {

typedef lavo::col_matrix<lavo::wsvector<double>> interpolation_matrix;

/// Checks sizes ("Dimensions mismatch"), then interpolates on one mesh or between
/// meshes (extrapolation 0, 1 or 2 between meshes only).
template <class VEC>
void interpolate_with_size_check(const mesh_fem &S, const mesh_fem &T, const VEC &U, VEC &V, int extrapolation = 0);
template <class VEC> void interpolate_on_one_mesh(const mesh_fem &S, const mesh_fem &T, const VEC &U, VEC &V);
template <class VEC>
void interpolate_between_meshes(const mesh_fem &S, const mesh_fem &T, const VEC &U, VEC &V, int extrapolation);
/// Ve (sized P * Qs * q) receives the values at the points the locator holds; points
/// left out go to *missed when given, else to a level-2 warning.
template <class VEC>
void interpolate_at_located_points(const mesh_fem &S, mesh_point_locator &loc, const VEC &U, VEC &Ve,
                                   int extrapolation, dal::bit_vector *missed = nullptr);
/// "Dimension of vector mismatch" unless U fits S and V is not empty.
template <class VEC>
void interpolate_at_points_with_size_check(const mesh_fem &S, mesh_point_locator &loc, const VEC &U, VEC &V,
                                           int extrapolation, dal::bit_vector *missed = nullptr);

/// M (nrows a non-zero multiple of nb_dof(T), ncols nb_dof(S)) with V = M U.
void build_interpolation_matrix(const mesh_fem &S, const mesh_fem &T, interpolation_matrix &M, int extrapolation = 0);
/// M (P * Qs rows, nb_dof(S) columns) with the values at the located points.
void build_interpolation_matrix_at_points(const mesh_fem &S, mesh_point_locator &loc, interpolation_matrix &M,
                                          int extrapolation, dal::bit_vector *missed = nullptr);

/// Gives each dof the mean of the values u(j, cv) of the convexes holding it: u holds q
/// values per convex slot of the mesh, w receives q values per unreduced dof.
template <class VEC> void interpolate_convex_data(const mesh_fem &mf, const VEC &u, VEC &w);

#define VELMOR_INTERPOLATION_EXTERN(V)                                                                              \
  extern template void interpolate_with_size_check(const mesh_fem &, const mesh_fem &, const V &, V &, int);       \
  extern template void interpolate_on_one_mesh(const mesh_fem &, const mesh_fem &, const V &, V &);               \
  extern template void interpolate_between_meshes(const mesh_fem &, const mesh_fem &, const V &, V &, int);       \
  extern template void interpolate_at_located_points(const mesh_fem &, mesh_point_locator &, const V &, V &, int, \
                                                     dal::bit_vector *);                                           \
  extern template void interpolate_at_points_with_size_check(const mesh_fem &, mesh_point_locator &, const V &,    \
                                                             V &, int, dal::bit_vector *);                         \
  extern template void interpolate_convex_data(const mesh_fem &, const V &, V &);
VELMOR_INTERPOLATION_EXTERN(std::vector<double>)
VELMOR_INTERPOLATION_EXTERN(std::vector<std::complex<double>>)
#undef VELMOR_INTERPOLATION_EXTERN

} // namespace velmor

#endif
