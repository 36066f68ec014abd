/*
 * Checks polynomials in several variables from their storage order up to their text form.
 * Coefficients are held by monomial rank, lower degrees first, and the binomial table gives how
 * many there are, so the rank tests underpin the literal indices used later. The reader supplies
 * many of the polynomials that the writer, derivative and substitution tests work on. Evaluation
 * is held against an independent monomial sum, and derivatives against finite differences of
 * evaluation. Failures are compared by message text, which makes the exact wording part of what is
 * tested.
 */
#include "geometry/bgeot_poly.h"

#include "core/core_error.h"

#include <gtest/gtest.h>

#include "bgeot_test_util.h"

#include <cmath>
#include <random>
#include <sstream>

using namespace bgeot;
using bgeot_test::message_of;
using bgeot_test::pt;

namespace {

std::string text(const base_poly &p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

// Value of p at x from the monomial definition, independent of the Horner code.
double eval_by_monomials(const base_poly &p, const std::vector<double> &x) {
  double s = 0;
  monomial_index m(p.dim());
  // The rank r and the monomial m must advance together, since p[r] is the coefficient of the r-th
  // monomial in the walking order. A variable absent from a monomial contributes pow(x, 0) = 1,
  // even at x = 0.
  for (std::size_t r = 0; r < p.size(); ++r, ++m) {
    double t = p[r];
    for (short_type k = 0; k < p.dim(); ++k) t *= std::pow(x[k], m[k]);
    s += t;
  }
  return s;
}

// The generator is taken by reference so that successive calls continue one sequence. By value, p
// and q in the product test would share their leading coefficients.
base_poly random_poly(short_type n, short_type d, std::mt19937 &g) {
  std::uniform_real_distribution<double> u(-1, 1);
  base_poly p(n, d);
  for (std::size_t r = 0; r < p.size(); ++r) p[r] = u(g);
  return p;
}

} // namespace

TEST(BgeotPoly, BinomialTable) {
  struct row { short_type n, d; std::uint32_t v; };
  // alpha(n, d) is binomial(n + d, n), the number of monomials of degree at most d in n variables:
  // (3, 2) gives binomial(5, 3) = 10. 149 is accepted as n, while 150 is refused for either
  // argument, even for alpha(150, 0), whose value would be just 1.
  const row rows[] = {{3, 2, 10}, {0, 7, 1}, {9, 0, 1}, {2, 3, 10}, {149, 1, 150}, {10, 10, 184756}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.n << "," << r.d);
    EXPECT_EQ(alpha(r.n, r.d), r.v);
  }
  EXPECT_EQ(message_of([] { alpha(150, 0); }), "alpha called with n = 150 and d = 0");
  EXPECT_EQ(message_of([] { alpha(2, 150); }), "alpha called with n = 2 and d = 150");
}

TEST(BgeotPoly, TooLargeBinomialIsRefusedNotWrapped) {
  // binomial(100, 50) is about 1e29: a polynomial of that size cannot be held.
  EXPECT_NE(message_of([] { alpha(50, 50); }).find("polynomial too large"), std::string::npos);
  EXPECT_NE(message_of([] { base_poly p(60, 60); }).find("polynomial too large"), std::string::npos);
  // The largest exactly representable entries stay available.
  EXPECT_EQ(alpha(16, 16), 601080390u);
}

TEST(BgeotPoly, MonomialOrderAndRanks) {
  // n = 3: 1, x, y, z, x^2, xy, xz, y^2, yz, z^2, x^3 ...
  const short_type expected[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {1, 1, 0},
                                    {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}, {3, 0, 0}};
  monomial_index m(3);
  for (std::uint32_t r = 0; r < 11; ++r, ++m) {
    SCOPED_TRACE(r);
    for (short_type k = 0; k < 3; ++k) EXPECT_EQ(m[k], expected[r][k]);
    // The exponents are written one at a time into a fresh monomial 1, so global_index must follow
    // what they hold now, not a rank kept from construction. For x*y, {1, 1, 0} must give 5: one
    // constant, three monomials of degree 1, then x^2 come before it.
    monomial_index fresh(3);
    for (short_type k = 0; k < 3; ++k) fresh[k] = expected[r][k];
    EXPECT_EQ(fresh.global_index(), r);
  }
  // Walking back reaches the monomial 1 and stays there.
  for (int r = 10; r >= 0; --r) --m;
  // The walk up left m at rank 11, so the eleven steps back end exactly at rank 0.
  for (short_type k = 0; k < 3; ++k) EXPECT_EQ(m[k], 0);
  --m;
  EXPECT_EQ(m.degree(), 0);
}

TEST(BgeotPoly, ShapeAndDegreeChanges) {
  base_poly p(2, 3);
  EXPECT_EQ(p.size(), 10u);
  p[2] = 5; // y
  // Ranks sort by degree first, so changing the degree only adds or cuts coefficients at the end
  // and y keeps index 2. Sizes follow alpha(2, d): 10 at degree 3, 15 at degree 4, 3 at degree 1.
  p.change_degree(4);
  EXPECT_EQ(p.size(), 15u);
  EXPECT_EQ(p[2], 5);
  p.change_degree(1);
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p[2], 5);
  EXPECT_EQ(message_of([&] { p.change_degree(150); }), "alpha called with n = 2 and d = 150");
  // The refused change must leave the polynomial at its previous degree.
  EXPECT_EQ(p.degree(), 1);
}

TEST(BgeotPoly, ReaderValues) {
  struct row { const char *txt; short_type n; std::vector<double> at; double value; short_type degree; };
  // Powers group from the left, so 2^3^2 is 8^2 = 64 and not 2^9. They bind tighter than a leading
  // sign: -x^2 at 3 is -9. Reading ends at a semicolon or an unmatched closing bracket, and a %
  // comment runs to the end of its line. Terms that cancel do not lower the degree, so x - x stays
  // at degree 1.
  const row rows[] = {
      {"x*y", 2, {2, 3}, 6, 2},       {"2^3^2", 1, {0}, 64, 0},        {"-x^2", 1, {3}, -9, 2},
      {"-x+1", 1, {3}, -2, 1},        {"3;", 1, {0}, 3, 0},            {"x)", 1, {5}, 5, 1},
      {"sqrt(4)", 0, {}, 2, 0},       {"x^0", 1, {7}, 1, 0},           {"1 - y - x", 2, {0.25, 0.5}, 0.25, 1},
      {"(x+y)*(x-y)/2", 2, {3, 1}, 4, 2}, {"x - x", 1, {1}, 0, 1},    {"+x % comment\n*2", 1, {4}, 8, 1},
      {".5*z", 3, {0, 0, 2}, 1, 1},   {"1e1*x", 1, {2}, 20, 1},        {"2^100", 0, {}, std::ldexp(1.0, 100), 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.txt);
    base_poly p = polynomial_read(r.n, std::string(r.txt));
    EXPECT_EQ(p.dim(), r.n);
    EXPECT_EQ(p.degree(), r.degree);
    EXPECT_DOUBLE_EQ(p.eval(r.at.begin()), r.value);
  }
  base_poly xy = polynomial_read(2, "x*y");
  EXPECT_EQ(xy[4], 1);
}

TEST(BgeotPoly, ReaderErrors) {
  struct row { const char *txt; short_type n; int code; };
  const row rows[] = {{"y", 1, 2}, {"x", 0, 2},     {"2^-1", 1, 4}, {"x^0.5", 1, 8}, {"x^y", 2, 7},
                      {"2/(x-x)", 1, 6}, {"(x", 1, 3}, {"", 1, 5},   {"sqrt x", 1, 1}, {"2 x", 1, 9},
                      {"foo", 2, 2}, {"x^\"a\"", 1, 5}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.txt);
    // gtest allows one stdout capture at a time, so each row must collect its output before the
    // next one starts. Code 9 also prints the token left over after a complete expression, here
    // the x of "2 x".
    testing::internal::CaptureStdout();
    std::string e = message_of([&] { polynomial_read(r.n, std::string(r.txt)); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e, "Syntax error reading a polynomial " + std::to_string(r.code));
    EXPECT_EQ(out, r.code == 9 ? "s = x\n" : "");
  }
}

// Brackets and sqrt nest by recursion: past the bound the text is refused.
TEST(BgeotPoly, ReaderNestingIsBounded) {
  struct row { const char *open, *close; };
  for (const row &r : {row{"(", ")"}, row{"sqrt(", ")"}}) {
    SCOPED_TRACE(r.open);
    auto nested = [&](int depth) {
      std::string t;
      for (int k = 0; k < depth; ++k) t += r.open;
      t += "4";
      for (int k = 0; k < depth; ++k) t += r.close;
      return t;
    };
    EXPECT_EQ(message_of([&] { polynomial_read(1, nested(30)); }), "<no error>");
    EXPECT_EQ(message_of([&] { polynomial_read(1, nested(10000)); }),
              "Syntax error reading a polynomial: expression nested deeper than 100 levels");
  }
}

TEST(BgeotPoly, ReadsSuccessiveExpressionsFromOneStream) {
  // The first read must consume its semicolon, or the second would start on it and find no
  // expression.
  std::istringstream f("x + 1; 2*y;");
  EXPECT_EQ(text(polynomial_read(2, f)), "1 + x");
  EXPECT_EQ(text(polynomial_read(2, f)), "2*y");
}

TEST(BgeotPoly, Writer) {
  struct row { const char *txt; short_type n; const char *written; };
  // Terms come out in rank order whatever the order read, coefficients of 1 are left out, and zero
  // terms are skipped. With 7 variables w ranks before t, hence w*t.
  const row rows[] = {{"2 - x^2", 1, "2 - x^2"}, {"3*x*y", 2, "3*x*y"}, {"-y", 2, "-y"},
                      {"x - x", 1, "0"},        {"-1 + 0.5*z^3*x", 3, "-1 + 0.5*x*z^3"},
                      {"t*w", 7, "w*t"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.txt);
    EXPECT_EQ(text(polynomial_read(r.n, std::string(r.txt))), r.written);
  }
  // The third constructor argument is a variable number counted from 0, so this is the last of
  // eight variables, written by number instead of by letter.
  EXPECT_EQ(text(base_poly(8, 1, 7)), "x_7");
  EXPECT_EQ(text(base_poly(2, 3)), "0");
}

TEST(BgeotPoly, ArithmeticDegreesAndChecks) {
  base_poly x(2, 1, 0), y(2, 1, 1);
  base_poly p = x;
  p.change_degree(3); // highest coefficients zero
  base_poly q = y;
  q.change_degree(2);
  EXPECT_EQ((p * q).degree(), 2); // only the degree of nonzero products counts
  EXPECT_EQ((p * base_poly(2, 4)).degree(), 0);

  base_poly a(1, 1, 0), b(1, 1, 0);
  // The factors keep separate variables: b's variable is numbered after a's, so x times x becomes
  // x*y in two variables, at rank 4.
  a.direct_product(b);
  EXPECT_EQ(a.dim(), 2);
  EXPECT_EQ(a[4], 1); // x*y
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (r != 4) {
      EXPECT_EQ(a[r], 0);
    }
  }

  // Constants of no variable add (one coefficient each) but do not subtract.
  base_poly z0(0, 0), z1(0, 0);
  ASSERT_EQ(z0.size(), 1u);
  z0[0] = 1.5;
  z1[0] = -4;
  EXPECT_NO_THROW(z0 += z1);
  EXPECT_EQ(z0.coefficients(), std::vector<double>{-2.5});
  EXPECT_EQ(z0.degree(), 0);
  EXPECT_EQ(message_of([&] { z0 -= z1; }), "dimensions mismatch");
  EXPECT_EQ(message_of([&] { x += base_poly(3, 0); }), "dimensions mismatch");
  EXPECT_EQ(message_of([&] { x *= base_poly(1, 0); }), "dimensions mismatch");
  EXPECT_EQ(message_of([&] { x.derivative(2); }), "index out of range");
  monomial_index m3(3);
  EXPECT_EQ(message_of([&] { x.add_monomial(1.0, m3); }), "dimensions mismatch");
}

TEST(BgeotPoly, DerivativeExamples) {
  base_poly p = polynomial_read(2, "x^2*y");
  p.derivative(0);
  EXPECT_EQ(text(p), "2*x*y");
  EXPECT_EQ(p.degree(), 2);
  base_poly c = polynomial_read(2, "7");
  c.derivative(1);
  // A constant differentiates to a zero polynomial still of degree 0; the degree does not go below
  // that.
  EXPECT_EQ(c.degree(), 0);
  EXPECT_TRUE(c.is_zero());
}

TEST(BgeotPoly, DerivativesAgreeWithFiniteDifferences) {
  std::mt19937 g(7);
  for (short_type n = 1; n <= 5; ++n)
    for (short_type d = 0; d <= 6; ++d) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " d=" << d);
      base_poly p = random_poly(n, d, g);
      std::vector<double> x(n);
      for (auto &v : x) v = std::uniform_real_distribution<double>(-0.8, 0.8)(g);
      for (short_type k = 0; k < n; ++k) {
        base_poly dp = p;
        dp.derivative(k);
        // The central difference has an error of order h^2 = 1e-10 and a rounding error near 1e-16
        // / h = 1e-11, both well inside the 1e-7 allowed.
        const double h = 1e-5;
        std::vector<double> xp = x, xm = x;
        xp[k] += h;
        xm[k] -= h;
        double fd = (p.eval(xp.begin()) - p.eval(xm.begin())) / (2 * h);
        EXPECT_NEAR(dp.eval(x.begin()), fd, 1e-7);
      }
    }
}

TEST(BgeotPoly, EvaluationMatchesMonomialSum) {
  std::mt19937 g(11);
  // With n = 0 there is a single coefficient at any degree and x is empty, so eval must not
  // dereference the iterator.
  for (short_type n = 0; n <= 5; ++n)
    for (short_type d = 0; d <= 7; ++d) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " d=" << d);
      base_poly p = random_poly(n, d, g);
      std::vector<double> x(n);
      for (auto &v : x) v = std::uniform_real_distribution<double>(-1.5, 1.5)(g);
      EXPECT_NEAR(p.eval(x.begin()), eval_by_monomials(p, x), 1e-12);
    }
}

TEST(BgeotPoly, EvaluationReadsExactlyNCoordinates) {
  // Offers just dereference and prefix increment, so eval cannot compile if it needs more from an
  // iterator. The count sits behind a pointer because eval may copy the iterator, and the copies
  // must add to one total.
  struct counting {
    const double *p;
    int *reads;
    double operator*() const { ++*reads; return *p; }
    counting &operator++() { ++p; return *this; }
  };
  // One entry more than the three variables, so that one read too many shows in the count and
  // stays inside the array.
  double x[4] = {1, 2, 3, 4};
  for (short_type d : {0, 1, 3}) {
    int reads = 0;
    base_poly p(3, d);
    p.eval(counting{x, &reads});
    EXPECT_EQ(reads, 3);
  }
}

TEST(BgeotPoly, ProductAndSubstitution) {
  std::mt19937 g(3);
  base_poly p = random_poly(2, 3, g), q = random_poly(2, 2, g);
  std::vector<double> x = {0.3, -0.7};
  EXPECT_NEAR((p * q).eval(x.begin()), p.eval(x.begin()) * q.eval(x.begin()), 1e-13);
  EXPECT_NEAR((p - q).eval(x.begin()), p.eval(x.begin()) - q.eval(x.begin()), 1e-14);

  base_poly P = polynomial_read(2, "x^2*y");
  base_poly Q = polynomial_read(1, "2*x + 1");
  base_poly R = substitute_variable(P, Q, 0);
  // Replacing x by 2*x + 1 gives (2*x + 1)^2*y = 4*x^2*y + 4*x*y + y. The replacement must have
  // one variable and the index must name a variable of P, which the two refusals below check.
  EXPECT_EQ(text(R), "y + 4*x*y + 4*x^2*y");
  EXPECT_EQ(message_of([&] { substitute_variable(P, P, 0); }), "wrong arguments for polynomial substitution");
  EXPECT_EQ(message_of([&] { substitute_variable(P, Q, 2); }), "wrong arguments for polynomial substitution");
}

TEST(BgeotPoly, ReaderNumbersOutOfRangeReadLikeStrtod) {
  // Overflow gives an infinity of the sign of the number, underflow gives zero.
  const double inf = HUGE_VAL;
  struct row { const char *txt; short_type n; std::vector<double> at; double value; short_type degree; };
  // For x*1e400 the zero constant term of x must not turn into 0 * inf, which is NaN and equals
  // nothing. 1e-400^1e-999 reads as 0^0, which is 1, and 1e-320 must survive as a subnormal
  // number, not become zero.
  const row rows[] = {
      {"1e999", 0, {}, inf, 0},         {"-1e999", 0, {}, -inf, 0},      {"x*1e400", 1, {2}, inf, 1},
      {"-x*1e400", 1, {2}, -inf, 1},    {"2^1e400", 0, {}, inf, 0},      {"0.5^1e400", 0, {}, 0, 0},
      {"1^1e999", 0, {}, 1, 0},         {"1e-999", 0, {}, 0, 0},         {"x + 1e-400", 1, {3}, 3, 1},
      {"1e-400^1e-999", 0, {}, 1, 0},   {"1e308*10", 0, {}, inf, 0},     {"1e-320", 0, {}, 1e-320, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.txt);
    base_poly p = polynomial_read(r.n, std::string(r.txt));
    EXPECT_EQ(p.degree(), r.degree);
    EXPECT_EQ(p.eval(r.at.begin()), r.value);
  }
  // An infinite power of a variable runs into the degree limit, as a large finite one does.
  EXPECT_EQ(message_of([] { polynomial_read(1, std::string("x^1e999")); }),
            message_of([] { polynomial_read(1, std::string("x^1e9")); }));
}
