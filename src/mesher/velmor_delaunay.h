// Delaunay triangulation of a point set of any dimension.
#ifndef VELMOR_DELAUNAY_H
#define VELMOR_DELAUNAY_H

#include <cstdint>
#include <vector>

#include "lavo/lavo_dense.h"
#include "core/bgeot_small_vector.h"

namespace velmor {

/// Simplex table: N + 1 rows, one column of point indices per simplex.
typedef lavo::dense_matrix<std::uint32_t> simplex_table_type;

/// The Delaunay simplices of pts (N = size of the first point) into t, one column each,
/// indices into pts. Fewer than N + 1 points: no simplex; exactly N + 1: the single
/// column 0..N whatever their position. A point of another size raises "dimensions
/// mismatch". Nearly flat simplices and any orientation may come out.
///
/// When the triangulation itself fails (points spanning fewer than N dimensions beyond
/// what the joggle repairs), t becomes (N + 1) x 0 and a level-2 warning gives the exit
/// code: callers never see indices of an older point list.
void delaunay(const std::vector<bgeot::base_node> &pts, simplex_table_type &t);

} // namespace velmor

#endif
