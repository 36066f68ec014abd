#include "procedures/velmor_dirichlet_nullspace.h"

#include <set>
#include <vector>

#include "lavo/lavo_kernels.h"
#include "lavo/lavo_mult.h"

namespace velmor {

namespace {

using lavo::wsvector;

// Thresholds, relative to the largest modulus of H and to the machine epsilon.
constexpr double null_column_factor = 1000;
constexpr double dependent_column_factor = 10000;
constexpr double residual_factor = 10000;

// The accepted images (unit vectors of length m, pairwise orthogonal up to rounding) with
// their preimages (H times preimage j is image j), and for each row the images that store
// an entry there: an image sharing no row with a vector has an exactly zero product with
// it, so only the images listed under the vector's rows need a product.
template <typename T> class image_basis {
public:
  explicit image_basis(size_type m) : rows_(m) {}

  size_type size() const { return size_type(images_.size()); }
  const wsvector<T> &image(size_type j) const { return images_[j]; }
  const wsvector<T> &preimage(size_type j) const { return preimages_[j]; }

  void append(const wsvector<T> &a, const wsvector<T> &f) {
    const size_type j = size();
    images_.push_back(a);
    preimages_.push_back(f);
    for (auto it = a.begin(); it != a.end(); ++it) rows_[it.index()].push_back(j);
  }

  /// Inserts into `out` the images after `after` (all when after is -1) stored on a row of v.
  void images_on_rows_of(const wsvector<T> &v, std::set<size_type> &out, size_type after = size_type(-1)) const {
    for (auto it = v.begin(); it != v.end(); ++it)
      for (size_type j : rows_[it.index()])
        if (after == size_type(-1) || j > after) out.insert(j);
  }

private:
  std::vector<wsvector<T>> images_, preimages_;
  std::vector<std::vector<size_type>> rows_;
};

// v -= g w, for sparse or dense v.
template <typename T, typename W, typename V> void subtract_scaled(const W &w, const T &g, V &&v) {
  lavo::add(lavo::scaled(w, T(-g)), v);
}

template <typename T, typename MAT, typename GMAT>
size_type nullspace(const MAT &H, GMAT &G, lavo::tab_ref_with_origin<const T> R, lavo::tab_ref_with_origin<T> U0) {
  const size_type m = H.nrows(), n = H.ncols();
  // Checked before anything is written: a refused call leaves G and U0 as they were.
  LAVO_ASSERT_THROW(R.size() == m && U0.size() == n && G.nrows() == n && G.ncols() >= n, "dimensions mismatch");

  const double eps = lavo::default_tol(T());
  const double nu = lavo::max_norm(H);
  for (size_type j = 0; j < G.ncols(); ++j) G.col(j).clear();

  image_basis<T> basis(m);
  std::vector<char> settled(n, 0);
  wsvector<T> a(m), f(n);
  std::set<size_type> candidates;
  size_type k = 0;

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
    candidates.clear();
    basis.images_on_rows_of(a, candidates);
    bool overlaps = false;
    for (size_type j : candidates)
      if (lavo::hermitian_dot(a, basis.image(j)) != T(0)) {
        overlaps = true;
        break;
      }
    if (overlaps) continue;
    f.clear();
    f.write_element(i, T(1 / s));
    lavo::scale(a, T(1 / s));
    lavo::clean(a, eps * lavo::max_norm(a));
    basis.append(a, f);
    settled[i] = 1;
  }
  const size_type k0 = k;

  // Second pass: modified Gram-Schmidt of the remaining images against the accepted ones,
  // taken in increasing order; a column whose remaining image vanishes is dependent and its
  // combination f (H f = 0) is a kernel vector.
  for (size_type i = 0; i < n; ++i) {
    if (settled[i]) continue;
    lavo::copy(H.line(i), a);
    f.clear();
    f.write_element(i, T(1));
    candidates.clear();
    basis.images_on_rows_of(a, candidates);
    while (!candidates.empty()) {
      const size_type j = *candidates.begin();
      candidates.erase(candidates.begin());
      const T g = lavo::hermitian_dot(a, basis.image(j));
      if (g == T(0)) continue;
      subtract_scaled(basis.image(j), g, a);
      subtract_scaled(basis.preimage(j), g, f);
      // Rows the subtraction may have brought into a: later images stored there now count.
      basis.images_on_rows_of(basis.image(j), candidates, j);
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
    basis.append(a, f);
  }

  // Particular solution: R projected on the images, carried back through the preimages.
  lavo::clear(U0);
  for (size_type j = 0; j < basis.size(); ++j)
    lavo::add(lavo::scaled(basis.preimage(j), lavo::hermitian_dot(R, basis.image(j))), U0);

  // The kernel vectors of the second pass, orthonormalised among themselves; the unit
  // vectors of the first pass are orthogonal to them already (no preimage uses a null column).
  for (size_type i = k0; i < k; ++i) {
    auto &c = G.col(i);
    for (size_type j = k0; j < i; ++j) {
      const T g = lavo::hermitian_dot(c, G.col(j));
      if (g != T(0)) subtract_scaled(G.col(j), g, c);
    }
    lavo::scale(c, T(1 / lavo::norm2(c)));
  }
  for (size_type j = k0; j < k; ++j) {
    const T g = lavo::hermitian_dot(U0, G.col(j));
    if (g != T(0)) subtract_scaled(G.col(j), g, U0);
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

} // namespace velmor
