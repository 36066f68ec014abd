// Regular meshes of boxes: parallelepipeds, simplices or prisms of any dimension, the
// unit box for a given transformation with an optional deterministic deformation, and
// the box described by a parameter text (keys GT, ORG, SIZES, NSUBDIV, NOISED).
#ifndef VELMOR_REGULAR_MESHES_H
#define VELMOR_REGULAR_MESHES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh/velmor_mesh.h"

namespace velmor {

/// Point numbers are 32-bit: the most points a mesh can number.
constexpr std::uint64_t max_mesh_points = 2147483647u;
/// The points of a grid with points[i] points along direction i, saturated at
/// max_mesh_points + 1: a grid the mesh cannot number is refused before it is built.
std::uint64_t grid_point_count(const std::vector<std::uint64_t> &points);

/// Add the cells of the box spanned by the N direction vectors from org, counts[i] cells
/// along direction i, to m (nothing is cleared; coinciding corners are shared). Cells go
/// first index fastest. The forms differ by the cell: GT_QK(N,1), the simplices GT_PK(N,1)
/// of each cell (mirrored in odd cells except in dimension 3) and prisms GT_PRISM(N,1).
/// "too many points for a mesh: ..." when the grid has more than max_mesh_points points.
void parallelepiped_regular_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                 const size_type *counts);
void parallelepiped_regular_simplex_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                         const size_type *counts);
/// The simplex grid as above, in a mesh that holds no points yet, each corner passed
/// through place before it is added: the mesh the grid of m followed by a move of its
/// points by place in number order gives, without a second pass over them.
void parallelepiped_regular_simplex_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                         const size_type *counts, const std::function<void(base_node &)> &place);
void parallelepiped_regular_prism_mesh(mesh &m, dim_type N, const base_node &org, const base_small_vector *ivect,
                                       const size_type *counts);

/// Replaces m by the mesh of [0,1]^N (N = counts.size()) with transformation pgt; noised
/// moves the interior points. "cannot build a regular mesh for <name>" when pgt is
/// neither a simplex, a parallelepiped nor a prism (m is then untouched). A count below
/// 1 is refused before m changes.
void regular_unit_mesh(mesh &m, const std::vector<size_type> &counts, const pgeometric_trans &pgt,
                       bool noised = false);
/// Moves the interior points of a mesh of the unit box (deterministic).
void noise_unit_mesh(mesh &m, const std::vector<size_type> &counts);
base_node shake_point(const base_node &x);
/// "For two-dimensional meshes only. \n" for a point not of dimension 2.
base_node twist_point_2d(const base_node &x);

/// Replaces m by the mesh the parameter text describes. Every key is checked before m
/// changes.
void regular_mesh_from_string(const std::string &text, mesh &m);

} // namespace velmor

#endif
