// The verdict of a linear solve: which rows are held, on small matrices whose held rows the
// test knows from their construction, and the measure against its definition computed
// densely, for every matrix form and value type it is made for.
#include "lavo/lavo_verdict.h"
#include "lavo/velmor_superlu_memory.h"

#include <suitesparse/SuiteSparse_config.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lavo_solver_test_util.h"
#include "lavo_test_util.h"
#include "lavo_verdict_test_util.h"

using namespace lavo;

namespace {

typedef std::vector<std::vector<double>> rows_t;
typedef std::complex<double> cplx;

// A g x g grid's 5-point operator: -1 between neighbours, the diagonal 4 (or the node's
// degree when `neumann`), in the first g² of n rows.
struct grid {
  size_type g, n;
  rows_t a;
  grid(size_type g_, bool neumann = false, size_type extra = 0) : g(g_), n(g_ * g_ + extra), a(n, std::vector<double>(n, 0.0)) {
    for (size_type p = 0; p < g * g; ++p) {
      double degree = 0;
      for (size_type q : neighbours(p)) a[p][q] = -1, ++degree;
      a[p][p] = neumann ? degree : 4.0;
    }
  }
  std::vector<size_type> neighbours(size_type p) const {
    std::vector<size_type> q;
    if (p % g > 0) q.push_back(p - 1);
    if (p % g + 1 < g) q.push_back(p + 1);
    if (p >= g) q.push_back(p - g);
    if (p + g < g * g) q.push_back(p + g);
    return q;
  }
  bool on_boundary(size_type p) const { return p % g == 0 || p % g == g - 1 || p / g == 0 || p / g == g - 1; }
  std::vector<size_type> boundary() const {
    std::vector<size_type> b;
    for (size_type p = 0; p < g * g; ++p)
      if (on_boundary(p)) b.push_back(p);
    return b;
  }
  // A Dirichlet condition by penalization r: r on the boundary's diagonals, and r/4
  // between boundary neighbours when `mass` (a consistent mass on the boundary; lumped
  // otherwise).
  std::vector<size_type> penalise(double r, bool mass) {
    for (size_type p : boundary()) {
      a[p][p] += r;
      if (mass)
        for (size_type q : neighbours(p))
          if (on_boundary(q)) a[p][q] += r / 4;
    }
    return boundary();
  }
  // The couplings among the nodes of [lo, hi]² multiplied by s, the diagonals following
  // (a stiff phase of a Neumann operator: nothing holds it but its couplings to the rest).
  std::vector<size_type> stiffen(size_type lo, size_type hi, double s) {
    auto inside = [&](size_type p) { return p % g >= lo && p % g <= hi && p / g >= lo && p / g <= hi; };
    std::vector<size_type> nodes;
    for (size_type p = 0; p < g * g; ++p)
      if (inside(p)) {
        nodes.push_back(p);
        for (size_type q : neighbours(p))
          if (inside(q)) a[p][q] *= s, a[p][p] += -a[p][q] - 1;
      }
    return nodes;
  }
};

template <typename M> M matrix_of(const rows_t &a, typename M::value_type factor);
template <> csc_matrix<double> matrix_of(const rows_t &a, double factor) {
  rows_t s(a);
  for (auto &r : s)
    for (double &v : r) v *= factor;
  return lavo_test::csc_of_rows(s);
}
template <> csc_matrix<cplx> matrix_of(const rows_t &a, cplx factor) {
  std::vector<std::vector<cplx>> s(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (double v : a[i]) s[i].push_back(factor * v);
  return lavo_test::csc_of_rows(s);
}
template <typename T> col_matrix<wsvector<T>> col_matrix_of(const rows_t &a, T factor) {
  col_matrix<wsvector<T>> m(size_type(a.size()), size_type(a.size()));
  for (size_type i = 0; i < a.size(); ++i)
    for (size_type j = 0; j < a.size(); ++j)
      if (a[i][j] != 0) m.col(j).write_element(i, factor * a[i][j]);
  return m;
}
template <> col_matrix<wsvector<double>> matrix_of(const rows_t &a, double factor) { return col_matrix_of(a, factor); }
template <> col_matrix<wsvector<cplx>> matrix_of(const rows_t &a, cplx factor) { return col_matrix_of(a, factor); }

std::vector<bool> marked(size_type n, const std::vector<size_type> &rows) {
  std::vector<bool> m(n, false);
  for (size_type i : rows) m[i] = true;
  return m;
}

std::string listed(const std::vector<bool> &held) {
  std::string s;
  for (size_type i = 0; i < held.size(); ++i)
    if (held[i]) s += std::to_string(i) + " ";
  return s.empty() ? "none" : s;
}

// A matrix and the rows it holds.
struct held_case {
  std::string what;
  rows_t a;
  std::vector<size_type> held;
  double contrast = 1;  // the condition of A_HH, which bounds how its solves agree
  std::vector<size_type> joined = {};  // the multipliers that join the held rows' block
};

// The just-below and just-above cases of held_ratio: a row is outsized against a neighbour
// from 100 times its diagonal on; the grid's ordinary diagonal is 4, the boundary's 4 + r.
std::vector<held_case> held_cases() {
  std::vector<held_case> cases;
  const double below = held_ratio * 4 - 4 - 1, above = held_ratio * 4 - 4 + 1;
  for (bool mass : {true, false})
    for (double r : {below, above, 1e12}) {
      grid s(8);
      const std::vector<size_type> b = s.penalise(r, mass);
      cases.push_back({std::string(mass ? "a consistent" : "a lumped") + " penalty " + std::to_string(r), s.a,
                       r > below ? b : std::vector<size_type>{}});
    }
  {
    // A held region: a mass of 1e12 on every column of nodes but the first, 90 % of the
    // rows, reached from its first column's seeds.
    grid s(10);
    std::vector<size_type> region;
    for (size_type p = 0; p < s.g * s.g; ++p)
      if (p % s.g > 0) s.a[p][p] += 1e12, region.push_back(p);
    cases.push_back({"a held region (90 % of the rows)", s.a, region});
  }
  for (double a : {1e2, 1e6, 1e12}) {
    // A floating stiff block: its diagonals 2a + 2 to 4a, held when 100 times the soft
    // phase's beside it (4) is passed at its sides (3a + 1).
    grid s(9, true);
    const std::vector<size_type> block = s.stiffen(3, 6, a);
    cases.push_back({"a floating block of " + std::to_string(a), s.a, a > 1e2 ? block : std::vector<size_type>{}, a});
  }
  {
    // A change of units: derivative dofs (diagonal 2e4) beside value dofs (diagonal 2),
    // |a_ij| = sqrt(d_i d_j) / 2: no edge, whatever the ratio of the diagonals.
    const size_type m = 6;
    rows_t a(2 * m, std::vector<double>(2 * m, 0.0));
    for (size_type k = 0; k < m; ++k) {
      const size_type v = 2 * k, d = v + 1;
      a[v][v] = 2, a[d][d] = 2e4;
      a[v][d] = a[d][v] = std::sqrt(2 * 2e4) / 2;
      if (k + 1 < m) a[v][v + 2] = a[v + 2][v] = -1;
    }
    cases.push_back({"a change of units", a, {}});
  }
  {
    // A row cut small (an element cut to a sliver): its diagonal and couplings 1e-8 beside
    // full rows; the full rows are not outsized against it.
    grid s(7);
    const size_type p = 3 * 7 + 3;
    for (size_type q : s.neighbours(p)) s.a[p][q] = s.a[q][p] = -1e-8;
    s.a[p][p] = 4e-8;
    cases.push_back({"a row cut small", s.a, {}});
  }
  for (double r : {0.0, 1e8}) {
    // Multipliers on the boundary (rows without a diagonal), with or without a penalty.
    grid s(6, false, 20);
    const std::vector<size_type> b = s.boundary();
    for (size_type q = 0; q < b.size(); ++q) s.a[36 + q][b[q]] = s.a[b[q]][36 + q] = 1e8;
    if (r) s.penalise(r, true);
    // Held by the penalty, the boundary's block holds its own constant mode (its rows sum to
    // their diagonals): the multipliers beside it stay out, the block is no saddle point.
    cases.push_back({"multipliers, penalty " + std::to_string(r), s.a, r ? b : std::vector<size_type>{}, 1});
  }
  {
    // Two multipliers that repeat each other on one held row: the block with them is
    // singular, and A_HH alone serves.
    grid s(6, false, 2);
    const std::vector<size_type> b = s.penalise(1e8, true);
    for (size_type m : {36, 37}) s.a[m][b[0]] = s.a[b[0]][m] = 1;
    cases.push_back({"two multipliers that repeat each other", s.a, b});
  }
  for (double share : {0.99, 1.01}) {
    // An interior row coupled to a penalised one nearly or more than as strongly as their
    // diagonals (a stiff coefficient's P2 interpolation dipping beside it): from
    // |a_pq|² = d_p d_q on, the row has the scale of its coupling and is held.
    grid s(6);
    std::vector<size_type> b = s.penalise(1e8, false);
    const size_type p = 7, q = 1;
    s.a[p][q] = s.a[q][p] = std::sqrt(share * s.a[p][p] * s.a[q][q]);
    if (share > 1) b.insert(std::upper_bound(b.begin(), b.end(), p), p);
    cases.push_back({"a coupling of " + std::to_string(share) + " times its diagonals' to a held row", s.a, b, 1e4});
  }
  return cases;
}

template <typename M> void expect_held(const held_case &c) {
  SCOPED_TRACE(c.what);
  const M A = matrix_of<M>(c.a, typename M::value_type(1));
  const std::vector<bool> held = held_rows(A);
  if (c.held.empty()) {
    EXPECT_TRUE(held.empty()) << listed(held);
  } else {
    EXPECT_EQ(held, marked(size_type(c.a.size()), c.held)) << listed(held);
  }
}

} // namespace

TEST(HeldRows, HeldRowsOfKnownStructures) {
  for (const held_case &c : held_cases()) {
    expect_held<csc_matrix<double>>(c);
    expect_held<col_matrix<wsvector<double>>>(c);
    expect_held<csc_matrix<cplx>>(c);
  }
  // Not square: nothing held.
  EXPECT_TRUE(held_rows(csc_matrix<double>(lavo_test::csc_of_rows<double>({{1e12, 0}, {0, 1}, {1, 1}}))).empty());
}

namespace {

template <typename M> void expect_measures(const held_case &c, typename M::value_type factor) {
  typedef typename M::value_type T;
  SCOPED_TRACE(c.what);
  const M A = matrix_of<M>(c.a, factor);
  const size_type n = size_type(c.a.size());
  std::vector<T> x(n), b(n);
  for (size_type i = 0; i < n; ++i)
    x[i] = T(std::sin(double(i) + 1)) * factor, b[i] = T(1 + 0.1 * double(i % 7)) + T(std::cos(double(i))) * factor;
  const solve_verdict<M, T> verdict(A);
  EXPECT_EQ(verdict.held(), c.held.empty() ? std::vector<bool>{} : marked(n, c.held));
  EXPECT_EQ(verdict.held_count(), c.held.size());
  const lavo_test::verdict_norms expected = lavo_test::dense_verdict(A, x, b, c.held, c.joined);
  for (double margin : {2.0, 0.5}) {
    iteration_controller iter(margin * expected.relative());
    std::vector<T> r;
    EXPECT_EQ(verdict.measure(x, b, iter, &r), margin > 1);
    const double agree = std::max(1e-9, 1e-15 * c.contrast);
    EXPECT_NEAR(iter.get_rhsnorm(), expected.rhs, agree * expected.rhs);
    EXPECT_NEAR(iter.get_res(), expected.res, agree * expected.res);
    // The residual handed back is b - A x.
    for (size_type i = 0; i < n; ++i) {
      T ax(0);
      double terms = std::abs(b[i]);
      for (size_type j = 0; j < n; ++j) ax += factor * c.a[i][j] * x[j], terms += std::abs(c.a[i][j] * x[j]);
      ASSERT_LE(std::abs(r[i] - (b[i] - ax)), 1e-14 * terms) << i;
    }
  }
  iteration_controller iter;
  lavo_test::expect_lavo_error([&] { verdict.measure(std::vector<T>(n + 1), b, iter); }, "dimensions mismatch");
}

} // namespace

// The measure is |T r| / |T b|, T v = [v_F - A_FH A_HH⁻¹ v_H ; c A_HH⁻¹ v_H]: for every
// structure of the table (nothing held: the plain residual), every matrix form, real and
// complex (A and x turned by a phase).
TEST(SolveVerdict, MeasuresTheHeldBlockEliminatedResidual) {
  for (const held_case &c : held_cases()) {
    expect_measures<csc_matrix<double>>(c, 1.0);
    expect_measures<col_matrix<wsvector<double>>>(c, 1.0);
    expect_measures<csc_matrix<cplx>>(c, cplx(0.8, 0.6));
    expect_measures<col_matrix<wsvector<cplx>>>(c, cplx(0.8, 0.6));
  }
}

// A held block that cannot be factorised (two held rows that repeat each other) weighs each
// held row by c over its diagonal; noisy, the measure says so once.
TEST(SolveVerdict, ASingularHeldBlockWeighsItsRowsByTheirDiagonals) {
  grid s(6);
  const size_type p = 2 * 6 + 2, q = p + 1;
  s.a[p][p] = s.a[q][q] = s.a[p][q] = s.a[q][p] = 1e8;
  const csc_matrix<double> A = lavo_test::csc_of_rows(s.a);
  const solve_verdict<csc_matrix<double>, double> verdict(A);
  ASSERT_EQ(verdict.held(), marked(s.n, {p, q}));
  std::vector<double> x(s.n), b(s.n, 1.0);
  for (size_type i = 0; i < s.n; ++i) x[i] = 0.1 * double(i);
  const std::vector<double> r0 = lavo_test::times(A, x);
  double rr = 0, bb = 0;
  for (size_type i = 0; i < s.n; ++i) {
    const double w = i == p || i == q ? 4 / 1e8 : 1.0;
    rr += std::pow(w * (b[i] - r0[i]), 2), bb += std::pow(w * b[i], 2);
  }
  iteration_controller iter;
  verdict.measure(x, b, iter);
  EXPECT_NEAR(iter.get_res(), std::sqrt(rr), 1e-9 * std::sqrt(rr));
  EXPECT_NEAR(iter.get_rhsnorm(), std::sqrt(bb), 1e-9 * std::sqrt(bb));
  for (int noise : {0, 1}) {
    iteration_controller told(1e-8, noise);
    testing::internal::CaptureStdout();
    verdict.measure(x, b, told);
    verdict.measure(x, b, told);
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t at = out.find("verdict: the held block of 2 rows cannot be solved (a zero pivot): its rows are weighed by their diagonals");
    EXPECT_EQ(at != std::string::npos, noise > 0) << out;
    if (noise) {
      EXPECT_EQ(out.find("verdict:", at + 1), std::string::npos) << out;
    }
  }
}

// A verdict takes the held block lent for its own matrix and the same unknowns, rather than
// a copy of its own (whose factors would double the memory); another matrix, other
// unknowns, or the loan ended: its own block. A lent block that cannot be solved is said
// so, as its own would be.
TEST(SolveVerdict, TakesTheHeldBlockLentForItsMatrix) {
  grid s(6);
  const size_type p = 2 * 6 + 2, q = p + 1;
  s.a[p][p] = s.a[q][q] = s.a[p][q] = s.a[q][p] = 1e8;
  const csc_matrix<double> A = lavo_test::csc_of_rows(s.a), B = A;
  const std::vector<size_type> held = {p, q}, other = {p};
  // Regular where A's own is singular: the answer tells which block the verdict used.
  const auto lent = std::make_shared<held_block<double>>(lavo_test::csc_of_rows(rows_t{{2e8, 1e8}, {1e8, 2e8}}));
  std::vector<double> x(s.n, 0.0), b(s.n, 1.0);
  const auto weighed = [&](const csc_matrix<double> &M) {
    const solve_verdict<csc_matrix<double>, double> verdict(M);
    iteration_controller told(1e-8, 1);
    testing::internal::CaptureStdout();
    verdict.measure(x, b, told);
    return testing::internal::GetCapturedStdout().find("cannot be solved") != std::string::npos;
  };
  {
    const held_block_loan<double> loan(&A, held, lent);
    EXPECT_FALSE(weighed(A));
    EXPECT_TRUE(weighed(B));
    const held_block_loan<double> mismatched(&B, other, lent);
    EXPECT_TRUE(weighed(B));
    EXPECT_FALSE(weighed(A));
  }
  EXPECT_TRUE(weighed(A));
  EXPECT_EQ(lent.use_count(), 1);
}

// SuiteSparse's allocations refused while alive: CHOLMOD's factors beyond memory.
class suitesparse_refusal {
public:
  suitesparse_refusal() : saved_(SuiteSparse_config) {
    SuiteSparse_config.malloc_func = [](size_t) -> void * { return nullptr; };
    SuiteSparse_config.calloc_func = [](size_t, size_t) -> void * { return nullptr; };
    SuiteSparse_config.realloc_func = [](void *, size_t) -> void * { return nullptr; };
  }
  ~suitesparse_refusal() { SuiteSparse_config = saved_; }
  suitesparse_refusal(const suitesparse_refusal &) = delete;
  suitesparse_refusal &operator=(const suitesparse_refusal &) = delete;

private:
  SuiteSparse_config_struct saved_;
};

// A held block whose factors do not fit in memory leaves the verdict to the same diagonal
// weights, not the solve to an error: the penalised boundary of a grid, exactly symmetric
// (Cholesky's, under a refusal of CHOLMOD's allocations) or symmetric to the rounding only
// (SuperLU's, under a limit of its memory far below its factors).
TEST(SolveVerdict, AHeldBlockBeyondMemoryWeighsItsRowsByTheirDiagonals) {
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "Cholesky" : "SuperLU");
    grid s(12);
    std::vector<size_type> boundary;
    for (size_type i = 0; i < s.n; ++i)
      if (i % 12 == 0 || i % 12 == 11 || i / 12 == 0 || i / 12 == 11) boundary.push_back(i), s.a[i][i] += 1e10;
    if (!exact) s.a[1][0] *= 1 + 1e-15;
    const csc_matrix<double> A = lavo_test::csc_of_rows(s.a);
    std::vector<double> x(s.n), b(s.n, 1.0);
    for (size_type i = 0; i < s.n; ++i) x[i] = 0.1 * double(i);
    iteration_controller limited, whole;
    {
      superlu_memory_limit tiny(1024);
      const suitesparse_refusal refused;
      const solve_verdict<csc_matrix<double>, double> verdict(A);
      EXPECT_EQ(verdict.held(), marked(s.n, boundary));
      verdict.measure(x, b, limited);
    }
    solve_verdict<csc_matrix<double>, double>(A).measure(x, b, whole);
    const std::vector<double> ax = lavo_test::times(A, x);
    double rr = 0, bb = 0;
    for (size_type i = 0; i < s.n; ++i) {
      const double w = s.a[i][i] > 1e9 ? 4 / s.a[i][i] : 1.0;
      rr += std::pow(w * (b[i] - ax[i]), 2), bb += std::pow(w * b[i], 2);
    }
    EXPECT_NEAR(limited.get_res(), std::sqrt(rr), 1e-9 * std::sqrt(rr));
    EXPECT_NEAR(limited.get_rhsnorm(), std::sqrt(bb), 1e-9 * std::sqrt(bb));
    EXPECT_GT(std::abs(whole.get_res() - limited.get_res()), 1e-3 * limited.get_res());  // the block's own reading
  }
}

namespace {

// An operator on a g³ grid whose nodes couple to all of their 26 neighbours by -1 (as a
// P1 operator on tetrahedra couples to many), the diagonal 26 plus `mass`.
struct grid3 {
  size_type g, n;
  rows_t a;
  grid3(size_type g_, double mass) : g(g_), n(g_ * g_ * g_), a(n, std::vector<double>(n, 0.0)) {
    for (size_type p = 0; p < n; ++p) {
      for (size_type q : neighbours(p)) a[p][q] = -1;
      a[p][p] = 26 + mass;
    }
  }
  size_type at(size_type x, size_type y, size_type z) const { return x + g * (y + g * z); }
  std::vector<size_type> neighbours(size_type p) const {
    std::vector<size_type> q;
    const long x = long(p % g), y = long(p / g % g), z = long(p / (g * g)), G = long(g);
    for (long dz = -1; dz <= 1; ++dz)
      for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx)
          if ((dx || dy || dz) && x + dx >= 0 && x + dx < G && y + dy >= 0 && y + dy < G && z + dz >= 0 && z + dz < G)
            q.push_back(size_type(x + dx + G * (y + dy + G * (z + dz))));
    return q;
  }
  bool on_boundary(size_type p) const {
    const size_type c[3] = {p % g, p / g % g, p / (g * g)};
    for (size_type v : c)
      if (v == 0 || v == g - 1) return true;
    return false;
  }
  std::vector<size_type> penalise(double r) {
    std::vector<size_type> b;
    for (size_type p = 0; p < n; ++p)
      if (on_boundary(p)) a[p][p] += r, b.push_back(p);
    return b;
  }
};

} // namespace

// A stiff node that only its couplings hold: on a coarse 5³ grid whose boundary carries a
// penalty 1e13, the centre couples to its six face neighbours by 1e12 (the rows' sums
// kept). Every interior row but these has most of its neighbours outsized (on the
// boundary or in the star), yet some of its own size: it is ordinary, and the star is
// held beside the boundary. A row whose neighbours are all outsized stays the row cut
// small of the table above, which holds nothing.
TEST(HeldRows, AStiffNodeHeldByItsCouplingsOnACoarseMesh) {
  grid3 s(5, 1e3 / 64);
  std::vector<size_type> held = s.penalise(1e13);
  const size_type centre = s.at(2, 2, 2);
  held.push_back(centre);
  for (size_type q : {s.at(1, 2, 2), s.at(3, 2, 2), s.at(2, 1, 2), s.at(2, 3, 2), s.at(2, 2, 1), s.at(2, 2, 3)}) {
    s.a[centre][q] = s.a[q][centre] = -1e12;
    s.a[centre][centre] += 1e12 - 1, s.a[q][q] += 1e12 - 1;
    held.push_back(q);
  }
  std::sort(held.begin(), held.end());
  const held_case c{"a stiff node on a coarse mesh", s.a, held, 1e12};
  expect_held<csc_matrix<double>>(c);
  expect_held<col_matrix<wsvector<double>>>(c);
  expect_measures<csc_matrix<double>>(c, 1.0);
}

namespace {

// The measure's relative reading of an answer off the solution by an interior error, for
// a lumped penalty of diagonal ratio `ratio` to the ordinary diagonal on the boundary of a
// 2-D (8²) or 3-D (5³) grid, with b = f + r g.
double penalty_reading(bool three_d, double ratio) {
  grid s2(8);
  grid3 s3(5, 0);
  const double ordinary = three_d ? 26 : 4;
  const double r = (ratio - 1) * ordinary;
  rows_t a;
  std::vector<size_type> boundary;
  if (three_d) {
    boundary = s3.penalise(r);
    a = s3.a;
  } else {
    for (size_type p : s2.boundary()) s2.a[p][p] += r;
    boundary = s2.boundary();
    a = s2.a;
  }
  const size_type n = size_type(a.size());
  std::vector<double> b(n, 0.01);
  for (size_type p : boundary) b[p] += r * (100 + 0.1 * double(p % 7));
  lavo::dense_matrix<double> D(n, n);
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) D(i, j) = a[i][j];
  std::vector<double> x(n);
  lavo::dense_lu_solve(D, x, b);
  for (size_type i = 0; i < n; ++i)
    if (std::find(boundary.begin(), boundary.end(), i) == boundary.end()) x[i] += 1e-6 * std::sin(double(i));
  const csc_matrix<double> A = lavo_test::csc_of_rows(a);
  iteration_controller iter(1e-300);
  solve_verdict<csc_matrix<double>, double>(A).measure(x, b, iter);
  return iter.get_res() / iter.get_rhsnorm();
}

} // namespace

// The reading of one interior error goes continuously with the penalty's ratio (from one
// ratio to the next it changes no more than twice as much as the ratio), from a
// penalty of the interior's size (a diagonal twice the interior's) to 1e8 times it, in 2-D and 3-D, on both sides of the
// plain ratio (4) and of the held ratio (100): the rows not held are weighed by c / d_i
// joined to the held block's reading. Read plainly below the held ratio, the penalty's r·g
// filled |b| and the reading fell with the ratio, to jump by a hundred at it.
TEST(SolveVerdict, APenaltysReadingIsContinuousInItsRatio) {
  const double ratios[] = {2, 3.9, 4.1, 10, 21, 50, 99, 101, 1e3, 1e8};
  for (bool three_d : {false, true}) {
    SCOPED_TRACE(three_d ? "3-D" : "2-D");
    std::vector<double> q;
    for (double ratio : ratios) q.push_back(penalty_reading(three_d, ratio));
    for (size_t k = 1; k < q.size(); ++k)
      EXPECT_LT(std::max(q[k] / q[k - 1], q[k - 1] / q[k]), 2 * std::max(1.0, ratios[k] / ratios[k - 1]))
          << ratios[k - 1] << " to " << ratios[k];
    EXPECT_LT(*std::max_element(q.begin(), q.end()) / *std::min_element(q.begin(), q.end()), 10);
  }
}

// The weight of a row not held: 1 up to the plain ratio, c / d_i from the held ratio on,
// continuous and decreasing between.
TEST(SolveVerdict, TheOutsizedWeightJoinsThePlainAndTheHeldReadings) {
  EXPECT_EQ(outsized_weight(0.5), 1.0);
  EXPECT_EQ(outsized_weight(plain_ratio), 1.0);
  EXPECT_NEAR(outsized_weight(plain_ratio * (1 + 1e-9)), 1.0, 1e-8);
  EXPECT_NEAR(outsized_weight(held_ratio * (1 - 1e-9)), 1 / held_ratio, 1e-8 / held_ratio);
  EXPECT_DOUBLE_EQ(outsized_weight(1e12), 1e-12);
  double previous = 1;
  for (double r = plain_ratio; r < 2 * held_ratio; r *= 1.1) {
    EXPECT_LE(outsized_weight(r), previous) << r;
    previous = outsized_weight(r);
  }
}

// A slip condition on a grid of pairs (two components a node, each a 5-point operator):
// the boundary's pairs held along n = (0.8, 0.6) by 1e12, free along the tangent. The
// answer refined to the rounding of double meets a tolerance of 1e-13: the residual's
// rounding in the held rows, at 1e-19 of their terms in long double, no longer shows
// through the tangents as an error of 1e-8.
TEST(SolveVerdict, ASlipConditionsExactAnswerMeetsATightTolerance) {
  grid s(10);
  const size_type m = s.g * s.g, n = 2 * m;
  rows_t a(n, std::vector<double>(n, 0.0));
  for (size_type p = 0; p < m; ++p)
    for (size_type q = 0; q < m; ++q)
      for (size_type c = 0; c < 2; ++c) a[2 * p + c][2 * q + c] = s.a[p][q];
  const double r = 1e12, nn[2] = {0.8, 0.6};
  for (size_type p : s.boundary())
    for (size_type c = 0; c < 2; ++c)
      for (size_type e = 0; e < 2; ++e) a[2 * p + c][2 * p + e] += r * nn[c] * nn[e];
  std::vector<double> b(n), x(n, 0.0);
  for (size_type i = 0; i < n; ++i) b[i] = i % 2 ? -1.0 : 1.0;
  lavo::dense_matrix<double> D(n, n);
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) D(i, j) = a[i][j];
  lavo::dense_lu_solve(D, x, b);
  for (int step = 0; step < 6; ++step) {
    std::vector<double> d(n);
    lavo::dense_lu_solve(D, d, lavo_test::quad_residual(D, x, b));
    for (size_type i = 0; i < n; ++i) x[i] += d[i];
  }
  const csc_matrix<double> A = lavo_test::csc_of_rows(a);
  const solve_verdict<csc_matrix<double>, double> verdict(A);
  EXPECT_EQ(verdict.held_count(), 2 * s.boundary().size());
  iteration_controller iter(1e-13);
  EXPECT_TRUE(verdict.measure(x, b, iter)) << iter.get_res() / iter.get_rhsnorm();
}

namespace {

// The measure's relative reading of an error over the error's own size (2-norms over the
// unknowns that are not multipliers), on a 2-D (8²) or 3-D (5³) grid with `mass` on every
// diagonal and each boundary node held by a multiplier, its row `scale` times weights of
// order 1 (a boundary condition's h^(d-1), or a user's row of any size). The error is the
// answer to a residual put in the constraint rows only (the constrained values off), or in
// the interior rows only.
double constraint_reading(bool three_d, double mass, double scale, bool in_constraints) {
  rows_t a;
  std::vector<size_type> boundary;
  if (three_d) {
    grid3 s(5, mass);
    a = s.a;
    for (size_type p = 0; p < s.n; ++p)
      if (s.on_boundary(p)) boundary.push_back(p);
  } else {
    grid s(8);
    for (size_type p = 0; p < s.n; ++p) s.a[p][p] += mass;
    a = s.a;
    boundary = s.boundary();
  }
  const size_type m = size_type(a.size()), k = size_type(boundary.size()), n = m + k;
  for (auto &row : a) row.resize(n, 0.0);
  a.resize(n, std::vector<double>(n, 0.0));
  for (size_type q = 0; q < k; ++q) {
    const size_type p = boundary[q], next = boundary[(q + 1) % k];
    a[m + q][p] = a[p][m + q] = scale * (0.5 + 0.25 * double(p % 3));
    a[m + q][next] = a[next][m + q] = scale * 0.125;
  }
  lavo::dense_matrix<double> D(n, n);
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) D(i, j) = a[i][j];
  std::vector<double> x(n), b(n, 0.0), r(n, 0.0), e(n);
  for (size_type i = 0; i < n; ++i) x[i] = i < m ? 1 + 0.1 * std::sin(double(i)) : 0.3 * std::cos(double(i)) / scale;
  for (size_type i = 0; i < n; ++i)
    for (size_type j = 0; j < n; ++j) b[i] += a[i][j] * x[j];
  for (size_type i = 0; i < n; ++i)
    if ((i >= m) == in_constraints) r[i] = 1e-6 * std::sin(3.0 * double(i)) * (i >= m ? scale : 1.0 + mass);
  lavo::dense_lu_solve(D, e, r);
  double error = 0, size = 0;
  for (size_type i = 0; i < m; ++i) error += e[i] * e[i], size += x[i] * x[i];
  for (size_type i = 0; i < n; ++i) x[i] -= e[i];
  const csc_matrix<double> A = lavo_test::csc_of_rows(a);
  iteration_controller iter(1e-300);
  const solve_verdict<csc_matrix<double>, double> verdict(A);
  EXPECT_EQ(verdict.held_count(), 0u);
  verdict.measure(x, b, iter);
  return iter.get_res() / iter.get_rhsnorm() / std::sqrt(error / size);
}

} // namespace

// A constraint row reads an error of the values it constrains at the scale of the other
// rows, whatever its own coefficients' size and whatever the mass beside it: an error of
// the constrained values, or of the interior, reads within a small factor of its size, in
// 2-D and 3-D, with no mass or a mass of 1e6 on the whole domain (nothing held), the
// constraint rows of scale 1e-2 to 1e6 (the multipliers of the inverse scale, as a
// condition's are). Read plainly, a mass's rho M g filled |b| and hid
// the constrained values' error by about rho h; rows of a large scale filled it and hid the
// interior's.
TEST(SolveVerdict, AConstraintRowReadsTheErrorOfTheValuesItConstrains) {
  for (bool three_d : {false, true})
    for (double mass : {0.0, 1e6})
      for (double scale : {1e-2, 1.0, 1e6})
        for (bool in_constraints : {true, false}) {
          SCOPED_TRACE(std::string(three_d ? "3-D" : "2-D") + " mass " + std::to_string(mass) + " scale " +
                       std::to_string(scale) + (in_constraints ? " constrained values" : " interior"));
          const double q = constraint_reading(three_d, mass, scale, in_constraints);
          EXPECT_GT(q, 0.1);
          EXPECT_LT(q, 10);
        }
}
