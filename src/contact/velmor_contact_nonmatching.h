// Contact between non-matching meshes: the geometry that turns two boundary regions into
// nodal contact data. Slave nodes are paired with their nearest opposite node among
// their Delaunay neighbours, projected on the faces around that partner, and the
// normal and tangential rows of the contact matrices, the initial gaps and the node
// weights are computed from the projection.
#ifndef VELMOR_CONTACT_NONMATCHING_H
#define VELMOR_CONTACT_NONMATCHING_H

#include <vector>

#include "core/bgeot_small_vector.h"
#include "contact/velmor_nodal_contact.h"

namespace velmor {

class mesh;
class mesh_fem;
class mesh_im;
typedef std::uint16_t short_type;

/// A node of a contact region: its space, the dof of its first component, and the
/// region's faces that hold it (parallel lists of convexes and face numbers).
struct contact_node {
  const mesh_fem *mf = nullptr;
  size_type dof = 0;
  std::vector<size_type> cvs;
  std::vector<short_type> faces;
};

/// A slave node and its master node, with their squared distance.
struct contact_node_pair {
  contact_node slave, master;
  double dist2 = 100.0;
  bool is_active = false;
};

/// cn := the nodes of the space on the region (the dofs that are multiples of the Qdim,
/// in increasing order), each with the region's faces that hold it. Raises "Expecting a
/// set of faces, not convexes" when the region holds a whole convex.
void contact_nodes_of_region(const mesh_fem &mf, size_type region, std::vector<contact_node> &cn);

/// Appends one pair per slave node of region 1 (slave1) and of region 2 (slave2), in
/// that order; each pair gets the nearest opposite node among the Delaunay neighbours of
/// its slave node when their squared distance is below 100 (else it stays inactive).
void append_contact_node_pairs(const mesh_fem &mf1, size_type region1, std::vector<contact_node_pair> &pairs,
                               const mesh_fem &mf2, size_type region2, bool slave1, bool slave2);

/// Projects x on face f of convex cv: p the nearest point of the face, xi its reference
/// point, n the unit outward normal there. A linear transformation projects on the plane
/// of the face through a (a point of the face); otherwise Gauss-Newton on the face
/// ("Dimensions mismatch" for a face without P direct points or x not of the mesh
/// dimension, "Iterative pojection on convex face did not converge"). Returns the
/// reference convex's "is in" value at xi: not positive inside, growing outside.
double project_on_convex_face(const mesh &m, size_type cv, short_type f, const bgeot::base_node &a,
                              const bgeot::base_node &x, bgeot::base_small_vector &n, bgeot::base_node &p,
                              bgeot::base_node &xi);

/// Fills gap (one entry per pair, 10 where no projection is found) and the rows of the
/// contact matrices of the pairs: the slave node's rows go to the matrices of its space
/// (BN1/BT1 for mf1, BN2/BT2 for mf2), minus the normal (and the tangents), the master
/// face's base functions at the projection times the normal (and the tangents) to those
/// of the master's space. BN2, BT1, BT2 may be null. Raises "Wrong number of contact node
/// pairs or wrong size of gap" and "Wrong size of BN1" (BN2, BT1, BT2) on sizes that do
/// not match the pairs.
void build_contact_node_matrices(const mesh_fem &mf1, const mesh_fem &mf2, const std::vector<contact_node_pair> &pairs,
                                 std::vector<double> &gap, contact_row_matrix &BN1, contact_row_matrix *BN2,
                                 contact_row_matrix *BT1, contact_row_matrix *BT2);

/// Raises "This contact brick works only for pure Lagrange fems" when mf is reduced or
/// holds a dof on the region (size_type(-1): the whole mesh) whose first convex's
/// element is not a Lagrange element.
void check_pure_lagrange_contact_space(const mesh_fem &mf, size_type region);

/// The largest of L and of the extents (max - min) of the mesh's bounding box.
double largest_extent(const mesh &m, double L = 0.0);

/// For each node dof d of mf on the region, in increasing order: alpha[index++] :=
/// M(d, d) / L, M the mass matrix of mf over the region with mim. Raises "Contact brick:
/// the meshes have no extent" when L is 0 (coinciding points) and "Wrong number of
/// contact node pairs or wrong size of gap" past the end of alpha.
void append_contact_node_weights(const mesh_fem &mf, const mesh_im &mim, size_type region, double L,
                                 std::vector<double> &alpha, size_type &index);

/// The number of contact nodes of the brick: the nodes of the slave sides' regions
/// (pairs of rg1[k], rg2[k] up to the shorter list).
size_type nonmatching_contact_node_count(const mesh_fem &mf1, const mesh_fem &mf2, const std::vector<size_type> &rg1,
                                         const std::vector<size_type> &rg2, bool slave1, bool slave2);

/// The geometry rebuild of the non-matching-mesh brick into `terms` (its form fixes
/// which matrices are built): checks that both spaces are unreduced Lagrange spaces
/// ("This contact brick works only for pure Lagrange fems"), pairs the nodes, builds
/// gap, BN1, BN2, BT1, BT2 and the weights alpha (diagonal of the boundary mass matrix
/// divided by the largest bounding-box extent L of the meshes; "Contact brick: the
/// meshes have no extent" when L is 0), and marks the scaled copies out of date.
/// mf2 and mim2 are those of the second displacement, or the first again; nbc is the
/// length of the normal multiplier, which must be the number of pairs.
void build_nonmatching_contact_data(const mesh_fem &mf1, const mesh_fem &mf2, const mesh_im &mim1,
                                    const mesh_im &mim2, const std::vector<size_type> &rg1,
                                    const std::vector<size_type> &rg2, bool slave1, bool slave2, size_type nbc,
                                    Coulomb_friction_terms &terms);

} // namespace velmor

#endif
