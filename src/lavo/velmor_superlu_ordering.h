// The fill-reducing ordering given to SuperLU for large structurally symmetric matrices:
// nested dissection of the matrix graph, with SuperLU's multiple minimum degree on the
// small parts and METIS on the parts of volumes; rows far denser than the others are
// numbered last.
//
// Minimum degree alone leaves long thin fronts on the meshes of finite elements: on a P2
// square of 263000 unknowns it fills twice as much as nested dissection, and on a P1 cube
// of 36000 its factorisation takes 2.3 times as long. Dissection cuts the graph along
// small separators numbered after the two parts they separate, so that the factors' dense
// blocks are the separators, which SuperLU's supernodes factorise with dense kernels.
//
// The cuts made here, between two levels of a breadth-first search, suit the plane: the
// factors of the P2 square above hold 16.5 M entries against 19.5 M with METIS's order,
// those of a P1 square of 263000 unknowns 15.1 M against 15.9 M, and the order is six to
// nine times as fast as METIS's. In a volume they keep wide separators: the factors
// of penalised P1 cubes held 15.3 M entries against 13.3 M with METIS at 36000 unknowns,
// 104 M against 84 M at 118000 unknowns (2.2e11 operations against 1.3e11). A part whose
// cut keeps more than 3·√size nodes, as the cuts of volumes do (a plane's keep about √size,
// a volume's about size^(2/3)), is ordered by METIS (METIS_NodeND) instead. The first cuts
// measured: 1.10·√n on the P1 square of 263000 unknowns, 1.13·√n on the P2 one, 5.95·√n
// on the penalised P1 cube of 117649 (49³) unknowns, which METIS then orders whole in
// 1.2 s (factors of 83.8 M entries). METIS's own options (more separators tried, other
// imbalances or seeds) moved those factors by 3 % at most, at up to twice its time. On the
// interior block of that cube penalised (lavo_penalised_rows.h; 103823 unknowns), the whole
// shell process took 16.4 s with METIS's defaults, and within the spread of a machine at
// load 10 (medians of 3 alternating rounds) with 3 refinement passes (17.1 s),
// 2 separators tried (15.7 s), components ordered apart (15.3 s), or an imbalance of 1.03
// (16.5 s, 68 MB more): the defaults are kept.
//
// A row coupled to far more unknowns than the others (a global unknown, a load factor, a
// penalised mean, a rigid connector) puts most of the graph within a few levels of any
// node: with one unknown joined to every 100th node of a 300 × 300 grid, the levels' cuts
// made a factor L of 114 M entries instead of 2.3 M. Such rows (over ten times the median
// degree and the median of their neighbours' degrees) are set aside, whatever their
// number, and numbered last, as minimum-degree codes do, and the rest orders as without
// them (2.34 M entries; METIS 2.38 M). Capped at the √n densest, 1000 unknowns each joined
// to every 1000th node of that grid left 700 in the graph, whose cuts took them: factors
// (L and U) of 27.2 M entries, against 18.7 M with all of them set aside (their rows across
// the upper separators; the block they make at the end holds 1 M). The neighbours' degrees keep in the graph the
// nodes of a region of denser elements, as dense as the nodes they are joined to.
//
// Multipliers (zero-diagonal columns) must come after the unknowns they couple, for their
// pivot to be their Schur complement: the dense ones are numbered last, after the other
// dense rows; the others are ordered with the graph and then moved, when the ordering put
// one before an unknown it is joined to, just behind the last of them. In the graph they
// join what they couple, which the cuts may use or must cut across: the graph is then also
// ordered with the spread ones numbered last (those whose unknowns are not joined to one
// another without them: a mean over the mesh, beside a boundary's), and with every multiplier
// numbered last, and the order of least factorisation work (counted on the elimination tree)
// is kept.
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
/// 0..n-1. The graph, its dense nodes set aside (numbered last, in
/// increasing degree), is ordered by the dissection below (`dissect`) or by SuperLU's
/// minimum degree. The distinct nodes `multipliers` (the zero-diagonal columns) each come
/// after the other nodes they are joined to: the dense ones last (after the other dense
/// nodes), then those joined to no node outside `multipliers`; the others just behind the
/// last of the other nodes they are joined to, when the ordering numbered them before it;
/// or the spread ones (their other nodes not joined to one another), or all of them, last
/// when that orders with less work (up to three times the time of one ordering, and a count
/// of the factors' work in O(entries of the factor) for each). Returns the number of
/// nodes ordered by METIS (those of volumes; 0 without dissection).
///
/// Each connected part is cut between two consecutive levels of a breadth-first search from
/// a pseudo-peripheral node, by the smallest set of nodes covering the edges between them
/// (a bipartite matching). The levels are chosen among those that leave 30 to 70 % of the
/// part on each side. Time O(nnz·log n) on meshes: the matching gives up for the smaller
/// of the two levels when it would cost more than a fixed multiple of their edges, so no
/// graph makes it quadratic. Memory: about eight integers per node, and the part's graph
/// given to METIS (a part METIS cannot order for want of memory keeps the cut made here).
/// Nothing in here polls for an interruption: the caller does, before and after.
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
