// The fill-reducing ordering given to SuperLU for large structurally symmetric matrices:
// nested dissection of the matrix graph, with SuperLU's multiple minimum degree on the
// small parts and METIS on the parts of volumes; rows far denser than the others are
// numbered last.
//
// Minimum degree alone leaves long thin fronts on finite-element meshes, and fills several
// times as much; dissection numbers small separators after the parts they separate, so that
// the factors' dense blocks are the separators, which SuperLU's supernodes factorise with
// dense kernels. The cuts made here, between two levels of a breadth-first search, suit the
// plane (they fill no more than METIS's, in a fraction of its time); in a volume they keep
// wide separators, so a part whose cut keeps more than 3·√size nodes (a plane's keep about
// √size, a volume's size^(2/3)) is ordered by METIS, with its default options.

// A row coupled to far more unknowns than the others (a global unknown, a penalised mean, a
// rigid connector) puts most of the graph within a few levels of any node, and the levels'
// cuts would fill the factors many times over. Such rows (over ten times the median degree
// and the median of their neighbours' degrees) are set aside, whatever their number, and
// numbered last, as minimum-degree codes do. The neighbours' degrees keep in the graph the
// nodes of a region of denser elements.

// Multipliers (zero-diagonal columns) must come after the unknowns they couple, for their
// pivot to be their Schur complement: the dense ones are numbered last; the others are
// ordered with the graph and then moved just behind the last unknown they are joined to.
// The graph is also ordered with the spread ones numbered last (those whose unknowns are
// not joined to one another without them: a mean over the mesh), and with every multiplier
// last, and the order of least factorisation work (counted on the elimination tree) is kept.
#ifndef VELMOR_SUPERLU_ORDERING_H
#define VELMOR_SUPERLU_ORDERING_H

#include <cmath>
#include <vector>

#include "lavo/lavo_config.h"

namespace lavo {

/// Parts of at most this many nodes are not dissected further.
constexpr size_type nested_dissection_leaf = 64;

/// The column ordering of the n×n pattern (jc, ir) of compressed columns, structurally
/// symmetric (a stored diagonal is ignored; fewer than 2^31 columns and entries):
/// perm_c[j] receives the position of column j (SuperLU's convention), a permutation of
/// 0..n-1. The graph, its dense nodes set aside (numbered last, in increasing degree), is
/// ordered by the dissection (`dissect`) or by SuperLU's minimum degree. The distinct nodes
/// `multipliers` each come after the other nodes they are joined to, as above (up to three
/// orderings, and a count of the factors' work for each). Returns the number of nodes
/// ordered by METIS (0 without dissection). Nothing in here polls for an interruption.
///
/// Each connected part is cut between two consecutive levels of a breadth-first search from
/// a pseudo-peripheral node, by the smallest set of nodes covering the edges between them
/// (a bipartite matching), among the levels that leave 30 to 70 % of the part on each side.
/// Time O(nnz·log n) on meshes (the matching gives up past a fixed multiple of the levels'
/// edges); memory about eight integers per node, and the part's graph given to METIS.
size_type nested_dissection(size_type n, const size_type *jc, const size_type *ir, int *perm_c,
                            const std::vector<size_type> &multipliers = {}, bool dissect = true);

/// The spread ones among the distinct nodes `multipliers` of the pattern (jc, ir), as the
/// dissection sets them aside: joined to other nodes that are not joined to one another
/// without it and the multipliers (a mean over the mesh, beside a boundary's), in increasing
/// order. Time O(their entries and those of the nodes they are joined to).
std::vector<size_type> spread_multipliers(size_type n, const size_type *jc, const size_type *ir,
                                          const std::vector<size_type> &multipliers);

/// The entries of the Cholesky factor L of the symmetric pattern (jc, ir) in the order
/// perm_c (its diagonal included; a stored diagonal is ignored) and the multiplications of its
/// factorisation, Σ over the columns of their entries squared: the factorisation's figures
/// in the symmetric mode when the pivots stay on the diagonal. The elimination tree, then
/// each row's subtree walked once: time O(entries of L), stopped (the figures then partial)
/// once the work passes work_limit.
struct cholesky_count {
  double entries = 0, work = 0;
};
cholesky_count cholesky_factor_count(size_type n, const size_type *jc, const size_type *ir, const int *perm_c,
                                     double work_limit = HUGE_VAL);

} // namespace lavo

#endif
