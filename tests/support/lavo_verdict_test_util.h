// The verdict of a linear solve computed from its definition, densely, for the tests that
// check the solvers' verdict against it: the held rows H are those the test built.
#ifndef LAVO_VERDICT_TEST_UTIL_H
#define LAVO_VERDICT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

#include "lavo/lavo_dense.h"
#include "lavo/lavo_lu.h"

namespace lavo_test {

/// v - D y with every product and sum in quadruple precision (113 bits, rounded once): a
/// stiff or penalised row's products reach a·|y|, whose rounding would count as an error.
template <typename T>
std::vector<T> quad_residual(const lavo::dense_matrix<T> &D, const std::vector<T> &y, const std::vector<T> &v) {
  const lavo::size_type n = lavo::size_type(v.size());
  std::vector<T> r(n);
  for (lavo::size_type i = 0; i < n; ++i) {
    __float128 re = std::real(v[i]), im = std::imag(v[i]);
    for (lavo::size_type j = 0; j < y.size(); ++j) {
      const __float128 ar = std::real(D(i, j)), ai = std::imag(D(i, j)), yr = std::real(y[j]), yi = std::imag(y[j]);
      re -= ar * yr - ai * yi;
      im -= ar * yi + ai * yr;
    }
    if constexpr (std::is_same_v<T, double>)
      r[i] = double(re);
    else
      r[i] = T(double(re), double(im));
  }
  return r;
}

/// A row's weight from its diagonal's ratio to c: 1 up to 4, 1 / ratio from 100 on, the
/// power of ratio / 4 that joins them between.
inline double outsized_weight_of(double ratio) {
  if (!(ratio > 4)) return 1.0;
  if (ratio >= 100) return 1.0 / ratio;
  return std::pow(ratio / 4, -std::log(100.0) / std::log(25.0));
}

/// |T r| and |T b| for r = b - A x (quad_residual), T v = [W (v_F - A_FH A_HH⁻¹ v_H) ;
/// c A_HH⁻¹ v_H], A_HH⁻¹ v_H refined by its quad_residual to the rounding of double, c the
/// median diagonal of the rows of F that have one, W the diagonal outsized_weight_of(|a_ii| / l)
/// (1 / outsized_weight_of(l / |a_ii|) on a row below l), l the median over F of the least diagonal about each row, and c / sum_j |a_ij| on a row
/// without a diagonal (a constraint's). The fixtures keep one value on most of
/// F's diagonals, so that every reading of "median" agrees (checked).
struct verdict_norms {
  double res = 0, rhs = 0;
  double relative() const { return res / rhs; }
};

/// `joined`: the unknowns that join the held rows in the block (the multipliers whose
/// constraints touch them, and the other unknowns those constraints touch; none by default).
/// The block is then the rows held and joined; T weighs a joined multiplier m by c
/// max_k |a_km|, |a_mk| / max_k |a_kk| over the unknowns k with a diagonal, and every other
/// unknown of the block by c. c and W stay those of the rows not held.
template <typename M, typename T>
verdict_norms dense_verdict(const M &A, const std::vector<T> &x, const std::vector<T> &b,
                            const std::vector<lavo::size_type> &held_rows,
                            const std::vector<lavo::size_type> &joined = {}) {
  const std::vector<lavo::size_type> &held = held_rows;
  const lavo::size_type n = A.ncols();
  lavo::dense_matrix<T> D(n, n);
  for (lavo::size_type j = 0; j < n; ++j)
    lavo::for_each_stored(A.col(j), [&](lavo::size_type i, const auto &v) { D(i, j) = T(v); });
  const std::vector<T> r = quad_residual(D, x, b);

  std::vector<bool> in(n, false);
  for (lavo::size_type i : held) in[i] = true;
  std::vector<double> diagonals;
  for (lavo::size_type i = 0; i < n; ++i)
    if (!in[i] && std::abs(D(i, i)) > 0) diagonals.push_back(std::abs(D(i, i)));
  std::sort(diagonals.begin(), diagonals.end());
  const double c = diagonals.empty() ? 1.0 : diagonals[diagonals.size() / 2];
  if (!held.empty() && !diagonals.empty()) {
    EXPECT_EQ(diagonals[(diagonals.size() - 1) / 2], c) << "the fixture's median is ambiguous";
  }

  // The weights' level: the median over F of the least diagonal among each row's own and
  // its neighbours' in F (entries stored either way).
  auto free = [&](lavo::size_type i) { return !in[i] && std::abs(D(i, i)) > 0; };
  std::vector<double> lows;
  for (lavo::size_type i = 0; i < n; ++i) {
    if (!free(i)) continue;
    double low = std::abs(D(i, i));
    for (lavo::size_type j = 0; j < n; ++j)
      if (j != i && free(j) && D(i, j) != T(0)) low = std::min(low, std::abs(D(j, j)));
    lows.push_back(low);
  }
  std::sort(lows.begin(), lows.end());
  const double level = lows.empty() ? 1.0 : lows[lows.size() / 2];
  std::vector<lavo::size_type> block(held);
  block.insert(block.end(), joined.begin(), joined.end());
  std::sort(block.begin(), block.end());
  std::vector<bool> in_block(n, false);
  for (lavo::size_type i : block) in_block[i] = true;
  std::vector<double> weight(block.size(), c);
  for (lavo::size_type p = 0; p < block.size(); ++p) {
    const lavo::size_type m = block[p];
    if (std::abs(D(m, m)) > 0) continue;
    double coupling = 0, touched = 0;
    for (lavo::size_type k = 0; k < n; ++k)
      if (std::abs(D(k, k)) > 0 && (D(k, m) != T(0) || D(m, k) != T(0))) {
        coupling = std::max({coupling, double(std::abs(D(k, m))), double(std::abs(D(m, k)))});
        touched = std::max(touched, double(std::abs(D(k, k))));
      }
    weight[p] = c * coupling / touched;
  }
  const lavo::size_type h = lavo::size_type(block.size());
  lavo::dense_matrix<T> hh(h, h);
  for (lavo::size_type p = 0; p < h; ++p)
    for (lavo::size_type q = 0; q < h; ++q) hh(p, q) = D(block[p], block[q]);
  auto mapped_norm = [&](std::vector<T> v) {
    if (h) {
      std::vector<T> vh(h), y(h);
      for (lavo::size_type p = 0; p < h; ++p) vh[p] = v[block[p]];
      lavo::dense_lu_solve(hh, y, vh);
      for (int step = 0; step < 4; ++step) {
        std::vector<T> d(h);
        lavo::dense_lu_solve(hh, d, quad_residual(hh, y, vh));
        for (lavo::size_type p = 0; p < h; ++p) y[p] += d[p];
      }
      for (lavo::size_type i = 0; i < n; ++i)
        if (!in_block[i])
          for (lavo::size_type p = 0; p < h; ++p) v[i] -= D(i, block[p]) * y[p];
      for (lavo::size_type p = 0; p < h; ++p) v[block[p]] = T(weight[p]) * y[p];
    }
    for (lavo::size_type i = 0; i < n; ++i)
      if (!in_block[i] && std::abs(D(i, i)) > 0) {
        const double ratio = std::abs(D(i, i)) / level;
        v[i] *= ratio < 1 ? 1.0 / outsized_weight_of(1.0 / ratio) : outsized_weight_of(ratio);
      } else if (!in_block[i] && !diagonals.empty()) {
        double sum = 0;
        for (lavo::size_type j = 0; j < n; ++j) sum += std::abs(D(i, j));
        if (sum > 0) v[i] *= c / sum;
      }
    double s = 0;
    for (const T &e : v) s += std::norm(e);
    return std::sqrt(s);
  };
  verdict_norms m;
  m.res = mapped_norm(r);
  m.rhs = mapped_norm(b);
  return m;
}

} // namespace lavo_test

#endif
