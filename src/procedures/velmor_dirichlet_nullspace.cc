#include "procedures/velmor_dirichlet_nullspace.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <type_traits>
#include <vector>

#include "core/core_error.h"
#include "lavo/lavo_kernels.h"
#include "lavo/lavo_mult.h"
#include "lavo/velmor_superlu.h"

namespace velmor {

namespace {

using lavo::wsvector;

// Thresholds, relative to the largest modulus of H and to the machine epsilon.
constexpr double null_column_factor = 1000;
constexpr double dependent_column_factor = 10000;
constexpr double residual_factor = 10000;
// How far above the threshold for dependent columns the estimated smallest singular value
// of a square block must lie for the block to be taken as independent without the sweep.
constexpr double square_block_margin = 1000;

// v -= g w, for sparse or dense v.
template <typename T, typename W, typename V> void subtract_scaled(const W &w, const T &g, V &&v) {
  lavo::add(lavo::scaled(w, T(-g)), v);
}

} // namespace

template <typename T> void constraint_nullspace<T>::append(const wsvector<T> &a, const wsvector<T> &f) {
  const size_type j = size_type(images_.size());
  images_.push_back(a);
  preimages_.push_back(f);
  for (auto it = a.begin(); it != a.end(); ++it) rows_[it.index()].push_back(j);
}

template <typename T> template <typename MAT> bool constraint_nullspace<T>::is_nodal(const MAT &H) const {
  std::vector<char> row_used(H.nrows(), 0);
  for (size_type i = 0; i < H.ncols(); ++i) {
    size_type count = 0;
    bool clash = false;
    lavo::for_each_nonzero(H.line(i), [&](size_type r, const T &) {
      ++count;
      clash = clash || row_used[r];
      row_used[r] = 1;
    });
    if (count > 1 || clash) return false;
  }
  return true;
}

template <typename T>
template <typename MAT>
bool constraint_nullspace<T>::factor_square_block(const MAT &H, double nu, double eps) {
  const size_type m = H.nrows(), n = H.ncols();
  // The null columns by the first pass's own test; the others form the block.
  std::vector<size_type> null_columns;
  block_columns_.clear();
  for (size_type i = 0; i < n; ++i) {
    double s2 = 0;
    lavo::for_each_nonzero(H.line(i), [&](size_type, const T &v) { s2 += std::norm(v); });
    const double s = std::sqrt(s2);
    (s == 0 || s < nu * eps * null_column_factor ? null_columns : block_columns_).push_back(i);
  }
  if (m == 0 || block_columns_.size() != m) return false;
  lavo::col_matrix<lavo::rsvector<T>> Hb(m, m);
  std::vector<char> row_used(m, 0);
  for (size_type c = 0; c < m; ++c)
    lavo::for_each_nonzero(H.line(block_columns_[c]), [&](size_type r, const T &v) {
      Hb.write(r, c, v);
      row_used[r] = 1;
    });
  // An empty row makes the block singular: the sweep decides what to do with it.
  if (std::find(row_used.begin(), row_used.end(), 0) != row_used.end()) return false;
  // A zero pivot or a condition below the machine epsilon: the sweep decides.
  auto f = std::make_shared<lavo::SuperLU_factor<T>>();
  lavo::csc_matrix<T> a(Hb);
  double rcond = 0;
  if (!f->build_if_regular(a, lavo::superlu_colamd, rcond)) return false;
  // sigma_min >= 1 / ||Hb⁻¹||_2 >= 1 / (sqrt(m) ||Hb⁻¹||_1): every remaining image of the
  // sweep would be at least that long.
  const double bound = std::sqrt(double(m)) * f->inverse_one_norm_estimate();
  if (!(bound * nu * eps * dependent_column_factor * square_block_margin < 1)) return false;
  selected_ = null_columns;
  block_ = f;
  return true;
}

template <typename T>
template <typename MAT, typename GMAT>
size_type constraint_nullspace<T>::compute(const MAT &H, GMAT &G) {
  const size_type m = H.nrows(), n = H.ncols();
  // Checked before anything is written: a refused call leaves G as it was.
  LAVO_ASSERT_THROW(G.nrows() == n && G.ncols() >= n, "dimensions mismatch");
  const double eps = lavo::default_tol(T());
  const double nu = lavo::max_norm(H);
  for (size_type j = 0; j < G.ncols(); ++j) G.col(j).clear();
  images_.clear();
  preimages_.clear();
  rows_.assign(m, std::vector<size_type>());
  selected_.clear();
  pivots_.clear();
  block_columns_.clear();
  block_.reset();
  size_type k = 0;

  // Nodal constraints: every nonzero column has a row of its own, so its image meets no
  // other; the first pass below would accept each one as it is.
  nodal_ = is_nodal(H);
  if (nodal_) {
    for (size_type i = 0; i < n; ++i) {
      pivot p{i, 0, T(0)};
      lavo::for_each_nonzero(H.line(i), [&](size_type r, const T &v) {
        p.row = r;
        p.value = v;
      });
      const double s = std::abs(p.value);
      if (s == 0 || s < nu * eps * null_column_factor) {
        G.col(k++).write_element(i, T(1));
        selected_.push_back(i);
      } else {
        pivots_.push_back(p);
      }
    }
    k0_ = k_ = k;
    return k;
  }
  if (factor_square_block(H, nu, eps)) {
    for (size_type i : selected_) G.col(k++).write_element(i, T(1));
    k0_ = k_ = k;
    return k;
  }
  selected_.clear();

  std::vector<char> settled(n, 0);
  wsvector<T> a(m), f(n);
  // Images already looked at for the current column (stamp = column + 1).
  std::vector<size_type> seen;

  // First pass: null columns give unit vectors of the kernel; a column whose image has a
  // zero product with every accepted image is accepted without any orthogonalisation.
  for (size_type i = 0; i < n; ++i) {
    lavo::copy(H.line(i), a);
    const double s = lavo::norm2(a);
    if (s == 0 || s < nu * eps * null_column_factor) {
      G.col(k++).write_element(i, T(1));
      settled[i] = 1;
      continue;
    }
    seen.resize(images_.size(), 0);
    bool overlaps = false;
    for (auto it = a.begin(); it != a.end() && !overlaps; ++it)
      for (size_type j : rows_[it.index()]) {
        if (seen[j] == i + 1) continue;
        seen[j] = i + 1;
        if (lavo::hermitian_dot(a, images_[j]) != T(0)) {
          overlaps = true;
          break;
        }
      }
    if (overlaps) continue;
    f.clear();
    f.write_element(i, T(1 / s));
    lavo::scale(a, T(1 / s));
    lavo::clean(a, eps * lavo::max_norm(a));
    append(a, f);
    settled[i] = 1;
  }
  k0_ = k;

  // Second pass: modified Gram-Schmidt of the remaining images against the accepted ones,
  // taken in increasing order; a column whose remaining image vanishes is dependent and its
  // combination f (H f = 0) is a kernel vector. The images to subtract form a min-heap on
  // a vector; an image once queued for a column is not queued again for it.
  std::vector<size_type> heap;
  std::vector<size_type> queued;
  auto queue_rows_of = [&](const wsvector<T> &v, size_type after, size_type stamp) {
    for (auto it = v.begin(); it != v.end(); ++it)
      for (size_type j : rows_[it.index()])
        if ((after == size_type(-1) || j > after) && queued[j] != stamp) {
          queued[j] = stamp;
          heap.push_back(j);
          std::push_heap(heap.begin(), heap.end(), std::greater<size_type>());
        }
  };
  for (size_type i = 0; i < n; ++i) {
    if (settled[i]) continue;
    lavo::copy(H.line(i), a);
    f.clear();
    f.write_element(i, T(1));
    queued.resize(images_.size(), 0);
    heap.clear();
    queue_rows_of(a, size_type(-1), i + 1);
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), std::greater<size_type>());
      const size_type j = heap.back();
      heap.pop_back();
      const T g = lavo::hermitian_dot(a, images_[j]);
      if (g == T(0)) continue;
      subtract_scaled(images_[j], g, a);
      subtract_scaled(preimages_[j], g, f);
      // Rows the subtraction may have brought into a: later images stored there now count.
      queue_rows_of(images_[j], j, i + 1);
    }
    const double s = lavo::norm2(a);
    if (s < nu * eps * dependent_column_factor) {
      lavo::copy(f, G.col(k++));
      continue;
    }
    lavo::scale(f, T(1 / s));
    lavo::scale(a, T(1 / s));
    lavo::clean(f, eps * lavo::max_norm(f));
    lavo::clean(a, eps * lavo::max_norm(a));
    append(a, f);
  }
  k_ = k;

  // The kernel vectors of the second pass, orthonormalised among themselves; the unit
  // vectors of the first pass are orthogonal to them already (no preimage uses a null column).
  for (size_type i = k0_; i < k; ++i) {
    auto &c = G.col(i);
    for (size_type j = k0_; j < i; ++j) {
      const T g = lavo::hermitian_dot(c, G.col(j));
      if (g != T(0)) subtract_scaled(G.col(j), g, c);
    }
    lavo::scale(c, T(1 / lavo::norm2(c)));
  }
  return k;
}

template <typename T>
template <typename MAT, typename GMAT>
void constraint_nullspace<T>::particular_solution(const MAT &H, const GMAT &G, lavo::tab_ref_with_origin<const T> R,
                                                  lavo::tab_ref_with_origin<T> U0) const {
  const size_type m = H.nrows(), n = H.ncols();
  LAVO_ASSERT_THROW(R.size() == m && U0.size() == n, "dimensions mismatch");
  const double eps = lavo::default_tol(T());
  // R projected on the images, carried back through the preimages.
  lavo::clear(U0);
  if (nodal_) {
    // The same arithmetic as the general road on a one-entry image and preimage.
    for (const pivot &p : pivots_) {
      const double s = std::abs(p.value);
      const T image = p.value * T(1 / s);
      U0[p.column] = T(1 / s) * (R[p.row] * lavo::conj_of(image));
    }
  } else if (block_) {
    std::vector<T> r(R.begin(), R.begin() + m), x(m);
    block_->solve(x, r);
    for (size_type c = 0; c < m; ++c) U0[block_columns_[c]] = x[c];
  } else {
    for (size_type j = 0; j < images_.size(); ++j)
      lavo::add(lavo::scaled(preimages_[j], lavo::hermitian_dot(R, images_[j])), U0);
    for (size_type j = k0_; j < k_; ++j) {
      const T g = lavo::hermitian_dot(U0, G.col(j));
      if (g != T(0)) subtract_scaled(G.col(j), g, U0);
    }
  }

  std::vector<T> residual(m);
  lavo::mult(H, U0, residual);
  for (size_type r = 0; r < m; ++r) residual[r] -= R[r];
  const double res = lavo::norm2(residual);
  if (res > eps * lavo::norm2(U0) * residual_factor && lavo::warning_level() >= 2) {
    std::ostringstream text;
    text << "Dirichlet condition not well inverted: residu=" << res;
    // The location under which users have always known this warning.
    lavo::issue_warning(2, "velmor_assembling", 1622, text.str());
  }
}

namespace {

template <typename T, typename MAT, typename GMAT>
size_type nullspace(const MAT &H, GMAT &G, lavo::tab_ref_with_origin<const T> R, lavo::tab_ref_with_origin<T> U0) {
  // Checked before anything is written: a refused call leaves G and U0 as they were.
  LAVO_ASSERT_THROW(R.size() == H.nrows() && U0.size() == H.ncols() && G.nrows() == H.ncols() &&
                        G.ncols() >= H.ncols(),
                    "dimensions mismatch");
  constraint_nullspace<T> ns;
  const size_type k = ns.compute(H, G);
  ns.particular_solution(H, G, R, U0);
  return k;
}

} // namespace

size_type dirichlet_nullspace(const lavo::col_matrix<lavo::wsvector<double>> &H,
                              lavo::col_matrix<lavo::wsvector<double>> &G, lavo::tab_ref_with_origin<const double> R,
                              lavo::tab_ref_with_origin<double> U0) {
  return nullspace<double>(H, G, R, U0);
}
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::wsvector<std::complex<double>>> &H,
                              lavo::col_matrix<lavo::wsvector<std::complex<double>>> &G,
                              lavo::tab_ref_with_origin<const std::complex<double>> R,
                              lavo::tab_ref_with_origin<std::complex<double>> U0) {
  return nullspace<std::complex<double>>(H, G, R, U0);
}
size_type dirichlet_nullspace(const lavo::csc_matrix_ref<double> &H, lavo::col_matrix<lavo::wsvector<double>> &G,
                              lavo::tab_ref_with_origin<const double> R, lavo::tab_ref_with_origin<double> U0) {
  return nullspace<double>(H, G, R, U0);
}
size_type dirichlet_nullspace(const lavo::csc_matrix_ref<std::complex<double>> &H,
                              lavo::col_matrix<lavo::wsvector<std::complex<double>>> &G,
                              lavo::tab_ref_with_origin<const std::complex<double>> R,
                              lavo::tab_ref_with_origin<std::complex<double>> U0) {
  return nullspace<std::complex<double>>(H, G, R, U0);
}
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::rsvector<double>> &H,
                              lavo::col_matrix<lavo::rsvector<double>> &G, lavo::tab_ref_with_origin<const double> R,
                              lavo::tab_ref_with_origin<double> U0) {
  return nullspace<double>(H, G, R, U0);
}
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::rsvector<std::complex<double>>> &H,
                              lavo::col_matrix<lavo::rsvector<std::complex<double>>> &G,
                              lavo::tab_ref_with_origin<const std::complex<double>> R,
                              lavo::tab_ref_with_origin<std::complex<double>> U0) {
  return nullspace<std::complex<double>>(H, G, R, U0);
}

// The forms the legacy model state uses.
template class constraint_nullspace<double>;
template class constraint_nullspace<std::complex<double>>;
template size_type constraint_nullspace<double>::compute(const lavo::col_matrix<lavo::rsvector<double>> &,
                                                         lavo::col_matrix<lavo::rsvector<double>> &);
template size_type constraint_nullspace<std::complex<double>>::compute(
    const lavo::col_matrix<lavo::rsvector<std::complex<double>>> &,
    lavo::col_matrix<lavo::rsvector<std::complex<double>>> &);
template void constraint_nullspace<double>::particular_solution(const lavo::col_matrix<lavo::rsvector<double>> &,
                                                                const lavo::col_matrix<lavo::rsvector<double>> &,
                                                                lavo::tab_ref_with_origin<const double>,
                                                                lavo::tab_ref_with_origin<double>) const;
template void constraint_nullspace<std::complex<double>>::particular_solution(
    const lavo::col_matrix<lavo::rsvector<std::complex<double>>> &,
    const lavo::col_matrix<lavo::rsvector<std::complex<double>>> &,
    lavo::tab_ref_with_origin<const std::complex<double>>, lavo::tab_ref_with_origin<std::complex<double>>) const;

} // namespace velmor
