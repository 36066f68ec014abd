// The held block's solves: the road each kind of block takes, and answers exact to the
// rounding of double whatever the block's condition, checked against closed forms or
// against a solve in quadruple precision of the same tridiagonal system.
#include "lavo/lavo_held_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <type_traits>
#include <vector>

#include "lavo_test_util.h"

using namespace lavo;

namespace {

typedef std::complex<double> cplx;

// A tridiagonal block of n rows: diagonal d_i, sub- and super-diagonal l_i and u_i
// (between rows i and i + 1).
template <typename T> struct tridiagonal {
  std::vector<T> d, l, u;
  csc_matrix<T> matrix() const {
    const size_type n = size_type(d.size());
    csc_matrix<T> a(n, n);
    a.jc.assign(size_t(n) + 1, 0);
    a.ir.clear();
    a.pr.clear();
    for (size_type j = 0; j < n; ++j) {
      if (j > 0) a.ir.push_back(j - 1), a.pr.push_back(u[j - 1]);
      a.ir.push_back(j), a.pr.push_back(d[j]);
      if (j + 1 < n) a.ir.push_back(j + 1), a.pr.push_back(l[j]);
      a.jc[j + 1] = size_type(a.ir.size());
    }
    return a;
  }
  // The solution of the system in quadruple precision (Thomas' elimination, stable on
  // these diagonally dominant or symmetric positive definite blocks; the real and
  // imaginary parts apart).
  std::vector<T> solved(const std::vector<T> &v) const {
    typedef __float128 Q;
    struct W {
      Q re = 0, im = 0;
      W() = default;
      W(Q r, Q i) : re(r), im(i) {}
      explicit W(const T &t) : re(std::real(t)), im(std::imag(t)) {}
      W operator-(const W &o) const { return {re - o.re, im - o.im}; }
      W operator*(const W &o) const { return {re * o.re - im * o.im, re * o.im + im * o.re}; }
      W operator/(const W &o) const {
        const Q m = o.re * o.re + o.im * o.im;
        return {(re * o.re + im * o.im) / m, (im * o.re - re * o.im) / m};
      }
    };
    const size_t n = d.size();
    std::vector<W> c(n), y(n);
    W den(d[0]);
    if (n > 1) c[0] = W(u[0]) / den;
    y[0] = W(v[0]) / den;
    for (size_t i = 1; i < n; ++i) {
      den = W(d[i]) - W(l[i - 1]) * c[i - 1];
      if (i + 1 < n) c[i] = W(u[i]) / den;
      y[i] = (W(v[i]) - W(l[i - 1]) * y[i - 1]) / den;
    }
    for (size_t i = n - 1; i-- > 0;) y[i] = y[i] - c[i] * y[i + 1];
    std::vector<T> out(n);
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, double>)
        out[i] = double(y[i].re);
      else
        out[i] = T(double(y[i].re), double(y[i].im));
    }
    return out;
  }
};

template <typename T> double max_distance(const std::vector<T> &x, const std::vector<T> &y) {
  double off = 0, top = 0;
  for (size_t i = 0; i < x.size(); ++i) off = std::max(off, std::abs(x[i] - y[i])), top = std::max(top, std::abs(y[i]));
  return off / top;
}

template <typename T> std::vector<T> some_vector(size_type n, T phase) {
  std::vector<T> v(n);
  for (size_type i = 0; i < n; ++i) v[i] = phase * (1.0 + std::sin(0.37 * double(i)));
  return v;
}

// A consistent P1 mass on a chain of n nodes times r, with a stiffness beside it: a
// penalty's block (r = 1e12) or a mass's.
template <typename T> tridiagonal<T> penalty_chain(size_type n, double r, T phase = T(1)) {
  tridiagonal<T> t;
  const double h = 1.0 / double(n);
  t.d.assign(n, T(r * 2 * h / 3 + 2 / h));
  t.l.assign(n - 1, T(r * h / 6 - 1 / h) * phase);
  t.u.assign(n - 1, T(r * h / 6 - 1 / h) * conj_of(phase));
  return t;
}

// A floating stiff chain: couplings a among its n nodes, each node also held by 1: the
// constant mode's eigenvalue is 1 against 4a for the others.
tridiagonal<double> floating_chain(size_type n, double a) {
  tridiagonal<double> t;
  t.d.assign(n, 2 * a + 1);
  t.d.front() = t.d.back() = a + 1;
  t.l.assign(n - 1, -a);
  t.u.assign(n - 1, -a);
  return t;
}

// A penalty's chain with a stretch of rows beside a jump of a mass's coefficient: negative
// diagonals, couplings larger than them (indefinite among themselves), weakly coupled to
// the rest.
tridiagonal<double> chain_beside_a_jump(size_type n) {
  tridiagonal<double> t = penalty_chain<double>(n, 1e12);
  const size_type first = n / 2, last = first + 20;
  for (size_type i = first; i < last; ++i) t.d[i] = -1e5;
  for (size_type i = first; i + 1 < last; ++i) t.l[i] = t.u[i] = 2e5;
  t.l[first - 1] = t.u[first - 1] = t.l[last - 1] = t.u[last - 1] = 1e3;
  return t;
}

// The chain beside a jump whose stretch has diagonals of 1e-6 beside its couplings of 2e5,
// and couplings of 1e-3 to the rest: L D Lᴴ factors of the rows apart without pivoting
// would drown those diagonals (a growth of 2e11), so SuperLU's take them.
tridiagonal<double> pivoting_beside_a_jump(size_type n) {
  tridiagonal<double> t = chain_beside_a_jump(n);
  const size_type first = n / 2, last = first + 20;
  for (size_type i = first; i < last; ++i) t.d[i] = 1e-6;
  t.l[first - 1] = t.u[first - 1] = t.l[last - 1] = t.u[last - 1] = 1e-3;
  return t;
}

// The chain beside a jump, with four rows farther on that are indefinite among themselves
// though no diagonal is negative and no 2 x 2 minor is (couplings 0.9 beside diagonals 1,
// eigenvalues 1 + 1.8 cos(k pi / 5), one of them -0.46): the Schur complement beside the
// rows apart is not definite, and conjugate gradients on it fail.
tridiagonal<double> indefinite_beyond_a_jump(size_type n) {
  tridiagonal<double> t = chain_beside_a_jump(n);
  const double d = t.d[0];
  for (size_type i = n / 4; i < n / 4 + 4; ++i) t.d[i] = d;
  for (size_type i = n / 4; i < n / 4 + 3; ++i) t.l[i] = t.u[i] = 0.9 * d;
  return t;
}

// A Hermitian chain with a positive diagonal, indefinite: couplings 0.9 beside diagonals 1
// (eigenvalues 1 + 1.8 cos(k pi / (n + 1)), some below 0). Cholesky meets a pivot that is
// not positive, and SuperLU takes the block.
tridiagonal<double> indefinite_chain(size_type n) {
  tridiagonal<double> t;
  t.d.assign(n, 1.0);
  t.l.assign(n - 1, 0.9);
  t.u.assign(n - 1, 0.9);
  return t;
}

// Block a beside block b, nothing coupling them: a held mass and a floating stiff phase
// apart from it, as one held block holds both.
tridiagonal<double> beside(const tridiagonal<double> &a, const tridiagonal<double> &b) {
  tridiagonal<double> t = a;
  t.d.insert(t.d.end(), b.d.begin(), b.d.end());
  t.l.push_back(0.0), t.u.push_back(0.0);
  t.l.insert(t.l.end(), b.l.begin(), b.l.end());
  t.u.insert(t.u.end(), b.u.begin(), b.u.end());
  return t;
}

} // namespace

// Each kind of block takes its road, and its answer is that of the system solved in
// quadruple precision, to the rounding of double: a mass or a penalty is iterated, a near-singular one
// (a floating stiff chain, condition 4e10) is handed to the factors when the iteration
// does not converge, a small or a non-Hermitian one is factorised at once (by Cholesky, or
// by SuperLU when Hermitian but indefinite or not Hermitian); the rows of a mass beside a
// jump are factorised apart (by L D Lᴴ, or by SuperLU where those factors would not be
// stable), the rest iterated (by minimal residuals where the rest is not definite either);
// so is a floating stiff chain beside a mass, the mass iterated (not the whole block
// factorised because the chain defeats the iteration).
TEST(HeldBlock, EveryKindOfBlockSolvedToTheRoundingOfDouble) {
  const size_type large = held_block<double>::direct_rows + 500, small = 200;
  tridiagonal<double> skew = penalty_chain<double>(large, 1e8);
  for (double &v : skew.u) v *= 0.5;  // not symmetric
  const struct {
    const char *what;
    tridiagonal<double> block;
    held_block_road road;
  } cases[] = {{"a penalty's mass", penalty_chain<double>(large, 1e12), held_block_road::iterative},
               {"a mass of density 1", penalty_chain<double>(large, 1.0 * large * large), held_block_road::iterative},
               {"a floating stiff chain", floating_chain(large, 1e10), held_block_road::direct},
               {"a penalty beside a jump", chain_beside_a_jump(large), held_block_road::iterative},
               {"rows apart that need pivoting", pivoting_beside_a_jump(large), held_block_road::iterative},
               {"indefinite beyond the rows apart", indefinite_beyond_a_jump(large), held_block_road::iterative},
               {"a floating stiff chain beside a mass",
                beside(penalty_chain<double>(large, 1e12), floating_chain(large / 3, 1e10)), held_block_road::iterative},
               {"a small penalty's mass", penalty_chain<double>(small, 1e12), held_block_road::direct},
               {"a small floating stiff chain", floating_chain(small, 1e10), held_block_road::direct},
               {"a small indefinite chain", indefinite_chain(small), held_block_road::direct},
               {"a block not symmetric", skew, held_block_road::direct}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    held_block<double> block(c.block.matrix());
    const std::vector<double> v = some_vector(size_type(c.block.d.size()), 1.0);
    std::vector<double> y;
    ASSERT_TRUE(block.solve(y, v));
    EXPECT_EQ(block.road(), c.road);
    EXPECT_LT(max_distance(y, c.block.solved(v)), 1e-14);
    lavo_test::expect_lavo_error([&] { block.solve(y, std::vector<double>(3)); }, "dimensions mismatch");
  }
}

// A caller's stop ends the refinement after a correction, and that correction bounds the
// error y keeps: each step at least halves the correction, so what is left is at most the
// last one, and far less where a step is exact to the block's condition (a mass iterated by
// CG, a floating stiff chain factorised) than where it is a block Gauss-Seidel sweep (the
// rows beside a jump, a third a sweep).
TEST(HeldBlock, ACallersStopLeavesYWithinItsLastCorrection) {
  const size_type large = held_block<double>::direct_rows + 500;
  const struct {
    const char *what;
    tridiagonal<double> block;
    double left;  // the error left, at most this share of the last correction
  } cases[] = {{"a mass", penalty_chain<double>(large, 1e12), 1e-3},
               {"a floating stiff chain", floating_chain(large, 1e10), 1e-3},
               {"a penalty beside a jump", chain_beside_a_jump(large), 1.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    held_block<double> block(c.block.matrix());
    const std::vector<double> v = some_vector(size_type(c.block.d.size()), 1.0), exact = c.block.solved(v);
    std::vector<double> y;
    int calls = 0;
    double last = 0;
    ASSERT_TRUE(block.solve(y, v, [&](const std::vector<double> &, const std::vector<double> &d) {
      ++calls;
      last = 0;
      for (double x : d) last = std::max(last, std::abs(x));
      return true;
    }));
    double top = 0;
    for (double x : exact) top = std::max(top, std::abs(x));
    EXPECT_LE(calls, 1);
    if (calls == 1) {
      EXPECT_LE(max_distance(y, exact) * top, c.left * last + 1e-14 * top);
    } else {  // refined to the rounding at the first correction already
      EXPECT_LT(max_distance(y, exact), 1e-14);
    }
  }
}

// A complex Hermitian penalty block (couplings turned by a phase) is iterated too, and a
// complex symmetric one, not Hermitian, factorised; a small Hermitian one is factorised
// at once (by Cholesky).
TEST(HeldBlock, ComplexBlocksByTheirSymmetry) {
  const size_type n = held_block<cplx>::direct_rows + 100;
  const cplx phase(0.6, 0.8);
  tridiagonal<cplx> hermitian = penalty_chain<cplx>(n, 1e10, phase), symmetric = hermitian;
  symmetric.u = symmetric.l;
  const tridiagonal<cplx> small = penalty_chain<cplx>(300, 1e10, phase);
  for (const auto &c : {std::make_pair(hermitian, held_block_road::iterative),
                        std::make_pair(symmetric, held_block_road::direct),
                        std::make_pair(small, held_block_road::direct)}) {
    held_block<cplx> block(c.first.matrix());
    const std::vector<cplx> v = some_vector(size_type(c.first.d.size()), cplx(0.8, -0.6));
    std::vector<cplx> y;
    ASSERT_TRUE(block.solve(y, v));
    EXPECT_EQ(block.road(), c.second);
    EXPECT_LT(max_distance(y, c.first.solved(v)), 1e-14);
  }
}

// A slip condition's block: each node's pair held along n = (0.8, 0.6) by 1e12 and by 1
// along its tangent, condition 1e12. SuperLU's answer alone is some 1e-5 off along the
// tangents; refined by the double-double residual it is y = v - r / (1 + r) (n·v) n.
TEST(HeldBlock, ASlipBlockRefinedToItsClosedForm) {
  const size_type nodes = 100;
  const double r = 1e12, n0 = 0.8, n1 = 0.6;
  csc_matrix<double> a(2 * nodes, 2 * nodes);
  a.jc.assign(2 * size_t(nodes) + 1, 0);
  a.ir.clear();
  a.pr.clear();
  for (size_type k = 0; k < nodes; ++k) {
    const double p[2][2] = {{1 + r * n0 * n0, r * n0 * n1}, {r * n0 * n1, 1 + r * n1 * n1}};
    for (size_type c = 0; c < 2; ++c) {
      for (size_type q = 0; q < 2; ++q) a.ir.push_back(2 * k + q), a.pr.push_back(p[q][c]);
      a.jc[2 * k + c + 1] = size_type(a.ir.size());
    }
  }
  held_block<double> block(std::move(a));
  const std::vector<double> v = some_vector(2 * nodes, 1.0);
  std::vector<double> y;
  ASSERT_TRUE(block.solve(y, v));
  std::vector<double> exact(2 * nodes);
  for (size_type k = 0; k < nodes; ++k) {
    const long double nv = 0.8L * v[2 * k] + 0.6L * v[2 * k + 1], s = 1e12L / (1 + 1e12L) * nv;
    exact[2 * k] = double(v[2 * k] - s * 0.8L);
    exact[2 * k + 1] = double(v[2 * k + 1] - s * 0.6L);
  }
  EXPECT_LT(max_distance(y, exact), 1e-14);
}

// A block with a zero pivot cannot be solved: the caller weighs its rows instead.
TEST(HeldBlock, ASingularBlockIsNotSolved) {
  tridiagonal<double> t = floating_chain(2, 1e8);
  t.d.assign(2, 1e8);
  t.l.assign(1, 1e8);
  t.u.assign(1, 1e8);  // both rows the same
  held_block<double> block(t.matrix());
  std::vector<double> y;
  EXPECT_FALSE(block.solve(y, some_vector(2, 1.0)));
  EXPECT_EQ(block.road(), held_block_road::none);
  EXPECT_EQ(std::string(block.failure()), "a zero pivot");
}
