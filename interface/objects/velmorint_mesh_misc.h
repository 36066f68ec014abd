// Lists read from integer arrays for the mesh commands: edge lists, convex/face lists
// and regions, and the triangulation of a list of convexes or faces for drawing.
#ifndef VELMORINT_MESH_MISC_H
#define VELMORINT_MESH_MISC_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <set>
#include <sstream>
#include <vector>

#include "geometry/bgeot_mesh_structure.h"
#include "geometry/bgeot_small_dense.h"
#include "core/bgeot_small_vector.h"
#include "interface/core/velmorint_arrays.h"

namespace velmor {
class mesh;
class mesh_fem;
class mesh_region;
} // namespace velmor

/// Throws velmorint_error whose whole text is the stream expression `msg` (errors about
/// what the user gave, shown as they are).
#define VELMORINT_THROW_PLAIN_ERROR(msg)                                                 \
  do {                                                                                   \
    std::stringstream velmorint_msg_;                                                    \
    velmorint_msg_ << msg;                                                               \
    throw ::velmorint::velmorint_error(velmorint_msg_.str());                            \
  } while (0)

namespace velmorint {

class mexargs_in;
class mexargs_out;

/// Edges {smaller point, larger point, convex} in order of first appearance, each once.
struct edge_list {
  std::vector<bgeot::edge_record> edges;
  std::set<bgeot::edge_record> seen;
  void add(const bgeot::edge_record &e) {
    if (seen.insert(e).second) edges.push_back(e);
  }
};

/// Reads from `in` an optional convex list (1 or 2 rows: convexes, faces; "wrong number
/// of rows for CVLIST") and an optional "merge" / "merge convex" word, and fills el with
/// the edges of the listed convexes, or of faces of them, or of every convex. Merged
/// edges carry convex 0.
void build_edge_list(const velmor::mesh &m, edge_list &el, mexargs_in &in);

/// Refuses coordinates with an infinite or NaN entry before anything is built from them:
/// velmorint_bad_arg "non-finite coordinate (entry J)", J counted from 1.
void check_finite_coordinates(const darray &a);

/// A convex and a face (255: the whole convex).
struct convex_face_entry {
  bgeot::size_type cv;
  std::uint32_t f;
};
typedef std::vector<convex_face_entry> convex_face_list;

/// Every valid convex (no array), or the columns of a 1- or 2-row array, verified
/// against m ("too much rows (2 max)", "the convex N is not part of the mesh", "face F of
/// convex N(GT) does not exist").
void build_convex_face_list(const iarray *a, const velmor::mesh &m, convex_face_list &l);
/// The list of the next input, an integer array, when one remains and is not a string
/// (which is left unread); every valid convex otherwise.
void pop_convex_face_list(mexargs_in &in, const velmor::mesh &m, convex_face_list &l);
/// A standalone region from a 1- or 2-row array, not checked against any mesh ("too much
/// rows for mesh_region description (2 max)").
velmor::mesh_region mesh_region_from_array(const iarray &a);
/// The same, verified against m; every convex of m when no array is given.
velmor::mesh_region mesh_region_from_array_for_mesh(const velmor::mesh &m, const iarray *a);

/// The triangles of the listed 2-D convexes and faces of a 2-D or 3-D mesh, refined n
/// times along each edge when the transformation is not linear: one output column of
/// 3 x dim values per triangle.
void eval_on_triangulated_surface(const velmor::mesh &m, unsigned n, const convex_face_list &l, mexargs_out &out);
/// The same with the values of the fields of mf given by the rows of U (nb_dof(mf)
/// columns) at the vertices, below the coordinates: 3 x (R q + dim) rows, refined n times
/// whatever the transformation. mf may be null (no field).
void eval_on_triangulated_surface(const velmor::mesh_fem *mf, const darray &U, const velmor::mesh &m, unsigned n,
                                  const convex_face_list &l, mexargs_out &out);
/// V(s q + i, j): component i of the field of row s of U at reference point P[j] of cv
/// ("wrong nb of columns for U", "interpolation on vector fem is still to be done! (or at
/// least to be tested...)", and refusals of convexes without element, reduced spaces and
/// non-equivalent elements).
void interpolate_field_on_convex(const velmor::mesh_fem &mf, bgeot::size_type cv,
                                 const std::vector<bgeot::base_node> &P, const darray &U, bgeot::base_matrix &V);

/// Saves a space or integration-method file whole or not at all: its two header lines,
/// then what write puts. fail (which throws) reports a file that cannot be written.
void save_mesh_plus_file(const std::string &name, const std::function<void(std::ostream &)> &write,
                         const std::function<void()> &fail);

} // namespace velmorint

#endif
