/*
 * Diagonalises a symmetric matrix in two stages: reflections first bring it to tridiagonal form,
 * then shifted rotations shrink the sub-diagonal until each entry counts as zero. Between the
 * stages the matrix lives on only as two arrays, d (diagonal) and e (sub-diagonal), which the QR
 * loop rewrites in place. The loop alternates a stop test, which picks the trailing block still
 * coupled, with one rotation sweep over that block. Eigenvectors come only from the tridiagonal
 * entry point, since the reflections are not kept.
 */
#include "lavo/lavo_eig.h"

#include "lavo/lavo_mult.h"

namespace lavo {

double default_qr_tolerance() { return 3.0 * default_tol(0.0); }

void householder_vector(std::vector<double> &x) {
  LAVO_ASSERT_THROW(!x.empty(), "dimensions mismatch");
  const double mu = norm2(x);
  if (mu != 0.0) {
    const double x0 = x[0];
    // Dividing by |x0| + mu, two terms of one sign, avoids cancellation. For x = (3, 4), mu = 5
    // and the factor is 1/8, giving v = (1, 0.5); reflecting x by v yields (-5, 0).
    scale(x, x0 != 0.0 ? (std::fabs(x0) / x0) / (std::fabs(x0) + mu) : 1.0 / mu);
  }
  // An overflowed scaling leaves infinities or NaN: the reflection is dropped.
  if (x.back() * 0.0 != 0.0) std::fill(x.begin(), x.end(), 0.0);
  // Holds for a zero vector too, so v·v is at least 1 and the caller may divide by it.
  x[0] = 1.0;
}

void householder_tridiagonalization(dense_matrix<double> &a) {
  const size_type n = a.nrows();
  if (n <= 2) return;
  std::vector<double> x, xc, r, w;
  for (size_type k = 1; k + 1 < n; ++k) {
    const size_type len = n - k;
    x.assign(a.data() + size_t(k - 1) * n + k, a.data() + size_t(k - 1) * n + n);
    const double x0 = x[0];
    xc = x;
    // The column must be copied out first: its reflected form is zero but for the one entry set
    // below.
    for (size_type i = k; i < n; ++i) a(i, k - 1) = a(k - 1, i) = 0.0;
    householder_vector(x);
    const double h = 1.0 / dot(x, x);
    const double g = dot(xc, x);
    // First entry of the reflected column: for (3, 4), h = 0.8 and g = 5, so 3 - 2·5·0.8 = -5.
    a(k, k - 1) = a(k - 1, k) = x0 - 2.0 * x[0] * g * h;
    auto b = sub_matrix(a, sub_interval(k, n));
    r.assign(len, 0.0);
    mult(b, scaled(x, -2.0 * h), r);
    w = r;
    add(scaled(x, -h * dot(x, r)), w);
    // With P = I - 2h x xᵀ, adding x wᵀ + w xᵀ turns b into P b P; the correction in w supplies
    // half of the term in x xᵀ, and the two products together the whole.
    rank_two_update(b, x, w);
  }
}

// q is read as well as written: it must start at 0 for a new matrix and only grows. With n = 5 and
// e = (1, 0, 2, 0), q becomes 1 and p 2, so the block is rows 2 and 3.
void qr_stop_criterion(std::vector<double> &d, std::vector<double> &e, size_type &p, size_type &q, double tol) {
  static const double rmin = default_min(0.0);
  const size_type n = size_type(d.size());
  if (n < 2) {
    q = n;
    p = 0;
    return;
  }
  for (size_type i = 1; i + q < n; ++i)
    if (std::fabs(e[i - 1]) < (std::fabs(d[i - 1]) + std::fabs(d[i])) * tol || std::fabs(e[i - 1]) < rmin)
      e[i - 1] = 0.0;
  while (q < n - 1 && e[n - q - 2] == 0.0) ++q;
  // A single row left over has no coupling, so it has converged too.
  if (q >= n - 1) q = n;
  p = n - q;
  // A block has at least two rows, hence the two steps back before the walk up to the nearest zero
  // in e.
  if (p > 0) --p;
  if (p > 0) --p;
  while (p > 0 && e[p - 1] != 0.0) --p;
}

void column_rotation(dense_matrix<double> &q, size_type a, size_type b, double gamma, double s) {
  LAVO_ASSERT_THROW(a < q.ncols() && b < q.ncols(), "out of range");
  double *ca = q.data() + size_t(a) * q.nrows();
  double *cb = q.data() + size_t(b) * q.nrows();
  for (size_type i = 0, n = q.nrows(); i < n; ++i) {
    const double u = ca[i], w = cb[i];
    ca[i] = gamma * u - s * w;
    cb[i] = s * u + gamma * w;
  }
}

namespace {

/// (gamma, s) with s x + gamma z = 0.
void rotation_of(double x, double z, double &gamma, double &s) {
  if (z == 0.0) {
    gamma = 1.0;
    s = 0.0;
  } else if (x == 0.0) {
    gamma = 0.0;
    s = z / std::fabs(z);
  } else if (std::fabs(z) <= std::fabs(x)) {
    // Dividing by the larger of the two keeps |tau| at most 1, so its square cannot overflow.
    const double tau = -z / x;
    gamma = 1.0 / std::sqrt(1.0 + tau * tau);
    s = gamma * tau;
  } else {
    const double tau = -x / z;
    s = 1.0 / std::sqrt(1.0 + tau * tau);
    gamma = s * tau;
  }
}

} // namespace

void wilkinson_qr_step(double *d, double *e, size_type m, dense_matrix<double> *q, size_type q_first) {
  const double t = (d[m - 2] - d[m - 1]) / 2.0;
  const double s2 = e[m - 2] * e[m - 2];
  // sigma takes the sign of t, so den vanishes only when t and s2 are both zero; the coupling is
  // then dropped.
  const double sigma = t >= 0.0 ? 1.0 : -1.0;
  const double den = t + sigma * std::sqrt(t * t + s2);
  if (den == 0.0) {
    e[m - 2] = 0.0;
    return;
  }
  // The eigenvalue of the trailing 2 x 2 block nearer its last entry: for diagonal (2, 2) and
  // coupling 1, den = 1 and mu = 1.
  const double mu = d[m - 1] - s2 / den;
  double x = d[0] - mu, z = e[0], bulge = 0.0;
  for (size_type k = 1; k < m; ++k) {
    double g, s;
    rotation_of(x, z, g, s);
    // Window of rows and columns k-2 .. k+1 (clipped); both mirror values of
    // each off-diagonal position are kept and averaged on write-back.
    const size_type lo = k >= 2 ? k - 2 : 0, hi = std::min(k + 1, m - 1);
    double w[4][4] = {};
    auto at = [&](size_type r, size_type c) -> double & { return w[r - lo][c - lo]; };
    for (size_type r = lo; r <= hi; ++r) {
      at(r, r) = d[r];
      if (r + 1 <= hi) at(r, r + 1) = at(r + 1, r) = e[r];
    }
    // The entry outside the three diagonals left by the previous rotation; this one cancels it and
    // pushes a new one a row further down, until it leaves the block.
    if (k >= 2) at(k - 2, k) = at(k, k - 2) = bulge;
    for (size_type c = lo; c <= hi; ++c) {
      const double a = at(k - 1, c), b = at(k, c);
      at(k - 1, c) = g * a - s * b;
      at(k, c) = s * a + g * b;
    }
    for (size_type r = lo; r <= hi; ++r) {
      const double a = at(r, k - 1), b = at(r, k);
      at(r, k - 1) = g * a - s * b;
      at(r, k) = s * a + g * b;
    }
    if (q) column_rotation(*q, q_first + k - 1, q_first + k, g, s);
    d[k - 1] = at(k - 1, k - 1);
    d[k] = at(k, k);
    if (k > 1) e[k - 2] = (at(k - 1, k - 2) + at(k - 2, k - 1)) / 2.0;
    e[k - 1] = (at(k, k - 1) + at(k - 1, k)) / 2.0;
    if (k + 1 < m) {
      e[k] = (at(k + 1, k) + at(k, k + 1)) / 2.0;
      bulge = (at(k + 1, k - 1) + at(k - 1, k + 1)) / 2.0;
    } else {
      bulge = 0.0;
    }
    x = e[k - 1];
    z = bulge;
  }
}

namespace {

/// The QR iteration on d and e until every sub-diagonal entry is negligible.
void tridiagonal_qr_loop(std::vector<double> &d, std::vector<double> &e, dense_matrix<double> *q, double tol) {
  const size_type n = size_type(d.size());
  size_type p = 0, qq = 0;
  qr_stop_criterion(d, e, p, qq, tol);
  size_type steps = 0;
  while (qq < n) {
    if (q) {
      LAVO_ASSERT_THROW(n - qq <= q->ncols() && q->ncols() <= q->nrows(), "sub matrix too large");
    }
    // d and e are passed from p on but q whole, so p is also given as its column offset.
    wilkinson_qr_step(d.data() + p, e.data() + p, n - qq - p, q, p);
    qr_stop_criterion(d, e, p, qq, 3.0 * tol);
    // The limit counts steps over all blocks together, not per eigenvalue.
    if (++steps >= 100 * n) LAVO_THROW_ERROR("QR algorithm failed.");
  }
}

} // namespace

void qr_eigenvalues(const dense_matrix<double> &a, std::vector<double> &lambda, double tol) {
  const size_type n = a.nrows();
  if (n == 0) return;
  if (n == 1) {
    LAVO_ASSERT_THROW(a.ncols() > 0, "out of range");
    LAVO_ASSERT_THROW(lambda.size() == 1, "dimensions mismatch");
    lambda[0] = a(0, 0);
    return;
  }
  LAVO_ASSERT_THROW(a.ncols() == n && lambda.size() == n, "dimensions mismatch");
  dense_matrix<double> t(a);
  householder_tridiagonalization(t);
  std::vector<double> d(n), e(n, 0.0);
  for (size_type i = 0; i < n; ++i) d[i] = t(i, i);
  for (size_type i = 0; i + 1 < n; ++i) e[i] = t(i + 1, i);
  tridiagonal_qr_loop(d, e, nullptr, tol);
  // Assigned only after convergence, so a throw from the loop leaves the caller's values alone.
  lambda = d;
}

void symmetric_tridiagonal_qr(std::vector<double> d, std::vector<double> e, std::vector<double> &lambda,
                              dense_matrix<double> &q, bool vectors, double tol) {
  // Rotations multiply into q from the right, so starting from the identity makes its columns the
  // eigenvectors.
  if (vectors) copy(identity_matrix(), q);
  const size_type n = size_type(d.size());
  if (n == 0) return;
  LAVO_ASSERT_THROW(lambda.size() == n && e.size() >= n - 1, "dimensions mismatch");
  if (n == 1) {
    lambda[0] = d[0];
    return;
  }
  e.resize(n, 0.0);
  tridiagonal_qr_loop(d, e, vectors ? &q : nullptr, tol);
  lambda = d;
}

} // namespace lavo
