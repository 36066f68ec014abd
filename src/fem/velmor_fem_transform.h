// Pieces of the transformation matrices of elements with derivative dofs, shared by the
// Hermite, Argyris, Morley, HCT and QUADC1 elements.
#ifndef VELMOR_FEM_TRANSFORM_H
#define VELMOR_FEM_TRANSFORM_H

#include <vector>

#include "fem/velmor_fem_node_cache.h"

namespace velmor {

/// The caches of one element class: the transformation met last, its precomputations,
/// and the scratch of the computation, reused from convex to convex.
struct transform_scratch {
  fem_node_cache nodes;
  base_matrix K, H, W, A;
  std::vector<double> r;
};

/// Sets M to the identity, then the Jacobian blocks of the vertex derivative dofs:
/// vertex i (nv vertices) has its value dof at i * stride and its d derivative dofs right
/// after it. The real space must have dimension d, else dimension_error. K holds the
/// Jacobian at node 0 on return.
void hermite_blocks(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt, const virtual_fem &f,
                    transform_scratch &s, size_type d, size_type stride, size_type nv, const char *dimension_error);

/// The normal-derivative dofs of the nv edges of a 2-D element, at nodes E to E + nv - 1
/// (edge r is face r of the reference convex): the real normal derivative of each edge,
/// oriented by (pi, pi^2), expressed through the reference edge functions, and every
/// earlier row corrected so that its normal derivatives vanish at the edge midpoints.
/// K holds the Jacobian at vertex 0 on entry (with pgt linear). The oriented unit
/// normals go to normals when given; a normal nearly orthogonal to (pi, pi^2) gets the
/// level-2 warning "<name> : The normal orientation may be not correct".
void normal_derivative_part(base_matrix &M, const base_matrix &G, const pgeometric_trans &pgt, transform_scratch &s,
                            size_type E, size_type nv, const char *name,
                            std::vector<bgeot::base_small_vector> *normals = nullptr);

} // namespace velmor

#endif
