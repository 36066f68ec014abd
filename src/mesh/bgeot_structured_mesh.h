// Regular refinements of convexes of reference: k parts along each edge, as lattices of
// parallelepipeds or as simplices. Each refinement is a shared stored object keyed by
// the basic structure, k and whether it is made of simplices, with the faces of its
// sub-convexes that lie on each face of the convex and its mesh_precomposite.
#ifndef BGEOT_STRUCTURED_MESH_H
#define BGEOT_STRUCTURED_MESH_H

#include <vector>

#include "mesh/bgeot_poly_composite.h"

namespace bgeot {

/// The refinement of cvr with k subdivisions, built and stored on first request. The
/// results are borrowed from the stored object and live while it is stored.
void structured_mesh_for_convex(const pconvex_ref &cvr, short_type k, const basic_mesh *&pm,
                                const mesh_precomposite *&pmp, bool force_simplexification = false);
/// The refinement made of simplices.
const basic_mesh *refined_simplex_mesh_for_convex(const pconvex_ref &cvr, short_type k);
/// One structure per face of cvr: the faces of the simplices of
/// refined_simplex_mesh_for_convex(cvr, k) lying on it. "call
/// refined_simplex_mesh_for_convex first (or fix me)" before that call.
const std::vector<mesh_structure> &refined_simplex_mesh_for_convex_faces(const pconvex_ref &cvr, short_type k);

/// Adds to m the refinement of one convex of structure cvs, placed by pgt with the given
/// vertices when pgt is not null.
void structured_mesh_by_structure(const pconvex_structure &cvs, const pgeometric_trans &pgt,
                                  const std::vector<base_node> &vertices, short_type k, basic_mesh &m);
void structured_mesh_for_simplex(const pconvex_structure &cvs, const pgeometric_trans &pgt,
                                 const std::vector<base_node> &vertices, short_type k, basic_mesh &m);
void structured_mesh_for_parallelepiped(const pconvex_structure &cvs, const pgeometric_trans &pgt,
                                        const std::vector<base_node> &vertices, short_type k, basic_mesh &m);
/// The faces of the convexes of m lying on face f of cvr.
void structured_mesh_face_structure(const pconvex_ref &cvr, short_type f, const basic_mesh &m, mesh_structure &ms);

} // namespace bgeot

#endif
