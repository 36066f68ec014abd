// Gauss-Legendre and Gauss-Lobatto rules. Legendre values come from the three-term
// recurrence at the point itself: expanding P_n into monomials cancels catastrophically
// (at 50 points the weights of such a rule no longer sum to 1), the recurrence does not.
#include <cmath>
#include <memory>

#include "core/core_error.h"
#include "integration/velmor_integration.h"

namespace velmor {

namespace {

const double pi = 3.14159265358979323846;

// The recurrence P_(j+1) = a_j t P_j - b_j P_(j-1), a_j = (2j + 1)/(j + 1) and
// b_j = j/(j + 1), with its coefficients computed once per rule: the divisions would
// otherwise dominate the O(n^2) root search of large rules.
class legendre_recurrence {
public:
  explicit legendre_recurrence(size_type n) : n_(n), a_(n), b_(n) {
    for (size_type j = 1; j < n; ++j) {
      a_[j] = (2.0 * j + 1.0) / (j + 1.0);
      b_[j] = double(j) / (j + 1.0);
    }
  }
  // P_n(t) and P_(n-1)(t), n >= 1.
  void pair(double t, double &pn, double &pn1) const {
    double p0 = 1.0, p1 = t;
    const double *a = a_.data(), *b = b_.data();
    for (size_type j = 1; j < n_; ++j) {
      double p2 = a[j] * t * p1 - b[j] * p0;
      p0 = p1;
      p1 = p2;
    }
    pn = p1;
    pn1 = p0;
  }

private:
  size_type n_;
  std::vector<double> a_, b_;
};

} // namespace

void gauss_legendre_rule(size_type n, std::vector<double> &t, std::vector<double> &w) {
  t.assign(n, 0.0);
  w.assign(n, 0.0);
  if (n == 0) return;
  legendre_recurrence P(n);
  // Only the negative half is searched; the other half follows by symmetry, and the
  // middle root of an odd rule is 0 exactly.
  for (size_type i = 0; i < (n + 1) / 2; ++i) {
    double x;
    double pn, pn1;
    if (2 * i + 1 == n) x = 0.0;
    else {
      // Tricomi's estimate of the root, then Newton; three or four steps suffice.
      x = -(1.0 - (n - 1.0) / (8.0 * n * n * n)) * std::cos(pi * (4.0 * i + 3.0) / (4.0 * n + 2.0));
      // Near +-1 the step can hover at a few ulps forever: a few ulps is converged.
      for (int it = 0; it < 12; ++it) {
        P.pair(x, pn, pn1);
        double dp = double(n) * (x * pn - pn1) / (x * x - 1.0);
        double dx = pn / dp;
        x -= dx;
        if (std::abs(dx) <= 5e-16) break;
      }
    }
    P.pair(x, pn, pn1);
    // 2 / ((1 - x^2) P_n'(x)^2), with P_n' from the recurrence, not from P_(n-1) alone:
    // the value then hardly depends on the last bits of x.
    double d = double(n) * (x * pn - pn1);
    double wi = 2.0 * (1.0 - x * x) / (d * d);
    t[i] = x;
    w[i] = wi;
    t[n - 1 - i] = -x;
    w[n - 1 - i] = wi;
  }
}

void gauss_lobatto_rule(size_type n, std::vector<double> &t, std::vector<double> &w) {
  if (n < 2) LAVO_THROW_ERROR("a Gauss-Lobatto rule has at least 2 points");
  t.assign(n, 0.0);
  w.assign(n, 0.0);
  size_type m = n - 1; // interior points: the roots of P_m'
  double end_weight = 2.0 / (double(n) * double(m));
  t[0] = -1.0;
  t[n - 1] = 1.0;
  w[0] = w[n - 1] = end_weight;
  if (n == 2) return;
  // The roots of P_m' interlace with those of P_m: one in each gap between two
  // consecutive Gauss points. Newton from the gap's middle, bisection when it leaves it.
  std::vector<double> g, gw;
  gauss_legendre_rule(m, g, gw);
  legendre_recurrence P(m);
  for (size_type i = 1; i <= (n - 1) / 2; ++i) {
    double lo = g[i - 1], hi = g[i], x = 0.5 * (lo + hi);
    if (2 * i + 1 == n) x = 0.0;
    else {
      for (int it = 0; it < 200; ++it) {
        double pm, pm1;
        P.pair(x, pm, pm1);
        double dp = double(m) * (x * pm - pm1) / (x * x - 1.0);
        double d2p = (2.0 * x * dp - double(m) * (m + 1.0) * pm) / (1.0 - x * x);
        double nx = x - dp / d2p;
        if (!(nx > lo && nx < hi)) nx = 0.5 * (lo + hi);
        // keep the bracket around the root: P_m' changes sign across it
        double plo, plo1;
        P.pair(lo, plo, plo1);
        double dlo = double(m) * (lo * plo - plo1) / (lo * lo - 1.0);
        if ((dlo < 0) == (dp < 0)) lo = x;
        else hi = x;
        double dx = nx - x;
        x = nx;
        if (std::abs(dx) <= 1e-16) break;
      }
    }
    double pm, pm1;
    P.pair(x, pm, pm1);
    double wi = end_weight / (pm * pm);
    t[i] = x;
    w[i] = wi;
    t[n - 1 - i] = -x;
    w[n - 1 - i] = wi;
  }
}

approx_integration *gauss_legendre_integration(size_type n) {
  if (n > 32000) LAVO_THROW_ERROR("too much points");
  std::unique_ptr<approx_integration> ai(new approx_integration(bgeot::simplex_of_reference(1)));
  std::vector<double> t, w;
  gauss_legendre_rule(n, t, w);
  std::vector<base_node> pts;
  pts.reserve(n + 2);
  for (size_type i = 0; i < n; ++i) {
    pts.emplace_back(size_type(1));
    pts.back()[0] = 0.5 * (1.0 + t[i]);
    w[i] *= 0.5;
  }
  for (double face_point : {1.0, 0.0}) {
    pts.emplace_back(size_type(1));
    pts.back()[0] = face_point;
  }
  w.push_back(1.0);
  w.push_back(1.0);
  ai->assign_frozen(pts, std::move(w), {n, n + 1, n + 2});
  return ai.release();
}

} // namespace velmor
