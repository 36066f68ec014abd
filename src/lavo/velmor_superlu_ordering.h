// The fill-reducing ordering given to SuperLU for large structurally symmetric matrices:
// nested dissection of the matrix graph, with SuperLU's multiple minimum degree on the
// small parts.
//
// Minimum degree alone leaves long thin fronts on the meshes of finite elements: on a P2
// square of 263000 unknowns it fills twice as much as nested dissection, and on a P1 cube
// of 36000 its factorisation takes 2.3 times as long. Dissection cuts the graph along
// small separators numbered after the two parts they separate, so that the factors' dense
// blocks are the separators, which SuperLU's supernodes factorise with dense kernels.
#ifndef VELMOR_SUPERLU_ORDERING_H
#define VELMOR_SUPERLU_ORDERING_H

#include "lavo/lavo_config.h"

namespace lavo {

/// Parts of at most this many nodes are not dissected further.
constexpr size_type nested_dissection_leaf = 64;

/// The column ordering of the n×n pattern (jc, ir) of compressed columns, structurally
/// symmetric (a stored diagonal is ignored; n < 2^31): perm_c[j] receives the position of
/// column j (SuperLU's convention), a permutation of 0..n-1.
///
/// Each connected part is cut between two consecutive levels of a breadth-first search from
/// a pseudo-peripheral node, by the smallest set of nodes covering the edges between them
/// (a bipartite matching). The levels are chosen among those that leave 30 to 70 % of the
/// part on each side. Time O(nnz·log n) on meshes: the matching gives up for the smaller
/// of the two levels when it would cost more than a fixed multiple of their edges, so no
/// graph makes it quadratic. Memory: about eight integers per node.
void nested_dissection(size_type n, const size_type *jc, const size_type *ir, int *perm_c);

} // namespace lavo

#endif
