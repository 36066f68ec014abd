// Whether the faces a cut records on its level sets, with the faces of the reference
// convex, close each side of each level set: a combinatorial reading of the sub-mesh.
#ifndef VELMOR_CUT_CLOSURE_H
#define VELMOR_CUT_CLOSURE_H

#include <functional>
#include <vector>

#include "core/dal_bit_vector.h"

namespace velmor {
namespace mesh_level_set_detail {

using dal::size_type;

/// The first face of a cut's sub-mesh that leaves a side of a level set open.
struct closure_gap {
  enum kind_type {
    none,       ///< every side closes
    unrecorded, ///< between sub-simplices on the two sides of the level set, not recorded on it
    one_sided,  ///< recorded on the level set, between sub-simplices on one side of it
    open        ///< no sub-simplex beyond it, and not on a face of the reference convex
  };
  kind_type kind = none;
  size_type simplex = size_type(-1); ///< the sub-simplex of the face
  size_type face = 0;                ///< the face, opposite the simplex's vertex of that number
  size_type level_set = size_type(-1); ///< the level set it leaves open (none for open)
  std::vector<size_type> vertices;     ///< the face's vertices, in increasing order
};

/// The sides of a cut close when (1) every face shared by two sub-simplices on the two
/// sides of level set i is recorded on i, (2) every face recorded on i and shared by two
/// sub-simplices lies between its two sides, and (3) every face that no other sub-simplex
/// shares lies on a face of the reference convex, i.e. its vertices share one of the
/// constraints below nref, or slight(face) holds (the caller neglects what it leaves out,
/// when slight is not empty). Then the recorded faces bound each side of each level set, as
/// side reads the sub-simplices, with the boundary of the reference convex.
///
/// simplices: the vertex numbers of each sub-simplex (n + 1 of them, n >= 1); a face is
/// numbered by the vertex it leaves out. side(s, i): the side (-1 or 1) of sub-simplex s
/// against level set i, 0 when it is not known (the pair is not checked); i < nb_level_sets.
/// recorded(i, face): whether the face (vertices in increasing order) is recorded on level
/// set i. constraints[p]: the constraints vertex p lies on, those below nref the faces of
/// the reference convex. Faces shared by more than two sub-simplices are open.
/// The first face failing, in the order of the simplices and their faces; kind none when
/// all close. O(S n log S) for S sub-simplices, plus the calls to side and recorded.
closure_gap first_closure_gap(const std::vector<std::vector<size_type>> &simplices, size_type nb_level_sets,
                              const std::function<int(size_type, size_type)> &side,
                              const std::function<bool(size_type, const std::vector<size_type> &)> &recorded,
                              const std::vector<dal::bit_vector> &constraints, size_type nref,
                              const std::function<bool(const std::vector<size_type> &)> &slight = {});

} // namespace mesh_level_set_detail
} // namespace velmor

#endif
