// A square compressed-column matrix written by its columns, for the tests of the direct
// solve's roads.
#ifndef LAVO_COLUMNS_TEST_UTIL_H
#define LAVO_COLUMNS_TEST_UTIL_H

#include <algorithm>
#include <utility>
#include <vector>

#include "lavo/lavo_compressed.h"

namespace lavo_test {

/// The square matrix of these columns, each given by (row, value) pairs in any order
/// (sorted here by row).
inline lavo::csc_matrix<double> of_columns(std::vector<std::vector<std::pair<lavo::size_type, double>>> cols) {
  const lavo::size_type n = lavo::size_type(cols.size());
  lavo::csc_matrix<double> a{n, n};
  a.ir.clear();
  a.pr.clear();
  for (lavo::size_type j = 0; j < n; ++j) {
    std::sort(cols[j].begin(), cols[j].end());
    for (const auto &[i, v] : cols[j]) a.ir.push_back(i), a.pr.push_back(v);
    a.jc[j + 1] = lavo::size_type(a.ir.size());
  }
  return a;
}

/// The columns of a g × g grid's 5-point Laplacian (diagonal 4, or the node's degree when
/// neumann: the constants are then its null space), in the first g² of `columns` columns.
inline std::vector<std::vector<std::pair<lavo::size_type, double>>> grid_columns(lavo::size_type g, bool neumann,
                                                                                 lavo::size_type columns) {
  std::vector<std::vector<std::pair<lavo::size_type, double>>> cols(columns);
  for (lavo::size_type v = 0; v < g * g; ++v) {
    const lavo::size_type x = v % g, y = v / g;
    double degree = 0;
    auto join = [&](lavo::size_type w) {
      cols[v].push_back({w, -1.0});
      ++degree;
    };
    if (x > 0) join(v - 1);
    if (x + 1 < g) join(v + 1);
    if (y > 0) join(v - g);
    if (y + 1 < g) join(v + g);
    cols[v].push_back({v, neumann ? degree : 4.0});
  }
  return cols;
}

} // namespace lavo_test

#endif
