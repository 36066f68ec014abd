/*
 * Dense polynomials: arithmetic, evaluation, printing and parsing over one coefficient vector. A
 * coefficient's position is the rank of its monomial in graded order, lower total degree first;
 * for two variables that is 1, x, y, x^2, x*y, y^2. A shared table of binomials gives both the
 * vector sizes and the ranks, and monomial_index steps through exponent vectors in the same order,
 * so loops advance a rank and an index together. The reader parses text by operator precedence and
 * builds its result with the same arithmetic.
 */
#include "geometry/bgeot_poly.h"

#include "core/dal_nesting.h"
#include "core/core_error.h"
#include "core/lavo_locale.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace bgeot {

// ---------------------------------------------------------------- binomial table

namespace {

// Binomials are computed in 64 bits: a value that does not fit in 32 bits is marked,
// so that no size or rank is ever taken from a wrapped product.
constexpr std::uint64_t too_large = ~std::uint64_t(0);

// v[n][d] is C(n + d, d), the number of monomials of degree at most d in n variables, or
// too_large. The table is symmetric in n and d.
struct alpha_table_t {
  std::uint64_t v[poly_table_size][poly_table_size];
  bool filled = false;
};

// A function-local static is constructed on first use, so the table also serves callers that run
// during static initialization.
alpha_table_t &alpha_table() {
  static alpha_table_t t;
  return t;
}

} // namespace

// Fills the table once, by C(i + j, j) = C(i + j - 1, j - 1) * (i + j) / j along each row. For
// example v[3][2] = v[3][1] * 5 / 2 = 4 * 5 / 2 = 10. Only j <= i is computed; symmetry gives the
// rest.
void alpha_table_init() {
  alpha_table_t &t = alpha_table();
  if (t.filled) return;
  for (unsigned i = 0; i < poly_table_size; ++i) {
    t.v[0][i] = t.v[i][0] = 1;
    for (unsigned j = 1; j <= i; ++j) {
      std::uint64_t prev = t.v[i][j - 1], val = too_large;
      // Values do not decrease along a row, so the entries after a marked one are too large as
      // well: the mark is passed on and never multiplied.
      if (prev != too_large) {
        val = (std::uint64_t(i + j) * prev) / j; // exact: prev < 2^32, i + j < 300
        if (val > 0xFFFFFFFFu) val = too_large;
      }
      t.v[i][j] = t.v[j][i] = val;
    }
  }
  t.filled = true;
}

// The table lookup behind sizes and ranks. It throws rather than return a count that does not fit
// in 32 bits, so callers may allocate or index with the result.
std::uint32_t alpha(short_type n, short_type d) {
  alpha_table_init();
  if (n >= poly_table_size || d >= poly_table_size)
    LAVO_THROW_ERROR("alpha called with n = " << n << " and d = " << d);
  std::uint64_t v = alpha_table().v[n][d];
  if (v == too_large)
    LAVO_THROW_ERROR("polynomial too large: the number of monomials of degree " << d << " in "
                                                                             << n << " variables exceeds 2^32");
  return std::uint32_t(v);
}

// The same binomial as alpha, in floating point: no table bound and no exception, so an oversized
// request can be measured before anything is built. Each partial product is itself a binomial: for
// n = 3, d = 2 it goes 1, 4, 10.
double monomial_count(unsigned n, unsigned d) {
  double c = 1;
  for (unsigned i = 1; i <= d; ++i) c = c * double(n + i) / double(i);
  return c;
}

// A count equal to the limit is accepted. The count is a double so that a huge one arrives here
// without wrapping.
void check_descriptor_values(double values, const std::string &what) {
  if (values > max_descriptor_values)
    LAVO_THROW_ERROR("Bad parameters: " << what << " would hold " << values << " values, more than "
                                        << max_descriptor_values);
}

// ---------------------------------------------------------------- monomial index

namespace {

// Rank of an exponent vector in the graded order.
std::uint32_t rank_of(const short_type *e, short_type n, unsigned degree) {
  // Each pass adds the number of monomials in the k remaining variables whose degree is below r,
  // the degree still to be shared out: those come earlier in the order. For x*y with n = 2:
  // alpha(2, 1) = 3, then r = 1 and alpha(1, 0) = 1, so the rank is 4.
  std::uint32_t rank = 0;
  unsigned r = degree, k = n;
  // The loop must stop at r == 0, where r - 1 would wrap around.
  for (short_type p = 0; p < n && r > 0; ++p) {
    rank += alpha(short_type(k), short_type(r - 1));
    r -= e[p];
    --k;
  }
  return rank;
}

} // namespace

// Starts at the monomial 1, with all exponents zero.
monomial_index::monomial_index(short_type n) : exps_(n, 0) { alpha_table_init(); }

// Steps to the next monomial in graded order. The last nonzero exponent before the final variable
// gives up one unit, and the slot after it receives that unit plus all of the final exponent: x*z
// becomes y^2. When only the final variable is present, the degree is exhausted and the next one
// starts: y^2 becomes x^3 for n = 2.
monomial_index &monomial_index::operator++() {
  short_type n = size();
  if (n == 0) return *this;
  int i = -1;
  for (int p = int(n) - 2; p >= 0; --p)
    if (exps_[p] != 0) {
      i = p;
      break;
    }
  // The final exponent is saved and cleared before the write below, because i + 1 may be that same
  // slot.
  short_type v = exps_[n - 1];
  exps_[n - 1] = 0;
  exps_[i + 1] = short_type(v + 1);
  if (i >= 0) --exps_[i];
  else if (deg_ != 0xFFFF) ++deg_;
  // The cached rank moves along with the exponents; -1 means not computed yet, and 0xFFFF plays
  // that part for the degree.
  if (rank_ != std::uint32_t(-1)) ++rank_;
  return *this;
}

// Exact inverse of operator++: y^2 goes back to x*z for n = 3, and x^3 goes back to y^2 for n = 2,
// where the degree drops by one.
monomial_index &monomial_index::operator--() {
  short_type n = size();
  int i = int(n) - 1;
  while (i >= 0 && exps_[i] == 0) --i;
  if (i < 0) return *this; // the monomial 1 has no predecessor
  short_type v = exps_[i];
  exps_[i] = 0;
  exps_[n - 1] = short_type(v - 1);
  if (i > 0) ++exps_[i - 1];
  else if (deg_ != 0xFFFF) --deg_;
  if (rank_ != std::uint32_t(-1)) --rank_;
  return *this;
}

// Computed on demand and cached in deg_, even on a const object.
short_type monomial_index::degree() const {
  if (deg_ == 0xFFFF) {
    unsigned s = 0;
    for (short_type e : exps_) s += e;
    deg_ = short_type(s);
  }
  return deg_;
}

std::uint32_t monomial_index::global_index() const {
  if (rank_ == std::uint32_t(-1)) rank_ = rank_of(exps_.data(), size(), degree());
  return rank_;
}

// ---------------------------------------------------------------- polynomial

template <typename T>
polynomial<T>::polynomial(short_type n, short_type d) : coeffs_(alpha(n, d), T(0)), n_(n), d_(d) {}

// The single variable number k as a polynomial of degree 1; the degree argument is ignored. Rank 0
// is the constant, so variable k sits at rank k + 1.
template <typename T>
polynomial<T>::polynomial(short_type n, short_type, short_type k)
    : coeffs_(alpha(n, 1), T(0)), n_(n), d_(1) {
  if (k >= n) LAVO_THROW_ERROR("index out of range");
  coeffs_[k + 1] = T(1);
}

template <typename T> bool polynomial<T>::is_zero() const {
  for (const T &c : coeffs_)
    if (c != T(0)) return false;
  return true;
}

// In graded order the monomials of lower degree keep their ranks whatever the degree, so a resize
// is enough: growing appends zeros, shrinking cuts off the highest degrees.
template <typename T> void polynomial<T>::change_degree(short_type dd) {
  std::uint32_t sz = alpha(n_, dd); // throws before anything changes
  coeffs_.resize(sz, T(0));
  d_ = dd;
}

// A rank past the end means a degree above d_, so the polynomial first grows to the degree of m,
// even when a is zero.
template <typename T> void polynomial<T>::add_monomial(const T &a, const monomial_index &m) {
  if (m.size() != n_) LAVO_THROW_ERROR("dimensions mismatch");
  std::uint32_t r = m.global_index();
  if (r >= coeffs_.size()) change_degree(m.degree());
  coeffs_[r] += a;
}

// Equal ranks mean equal monomials in both operands, whatever their degrees, so coefficients add
// position by position. The degree does not shrink when leading terms cancel.
template <typename T> polynomial<T> &polynomial<T>::operator+=(const polynomial &Q) {
  if (Q.n_ != n_) LAVO_THROW_ERROR("dimensions mismatch");
  if (Q.d_ > d_) change_degree(Q.d_);
  for (std::size_t r = 0; r < Q.coeffs_.size(); ++r) coeffs_[r] += Q.coeffs_[r];
  return *this;
}

template <typename T> polynomial<T> &polynomial<T>::operator-=(const polynomial &Q) {
  if (Q.n_ != n_ || n_ == 0) LAVO_THROW_ERROR("dimensions mismatch");
  if (Q.d_ > d_) change_degree(Q.d_);
  for (std::size_t r = 0; r < Q.coeffs_.size(); ++r) coeffs_[r] -= Q.coeffs_[r];
  return *this;
}

template <typename T> polynomial<T> polynomial<T>::operator+(const polynomial &Q) const {
  polynomial R(*this);
  R += Q;
  return R;
}

template <typename T> polynomial<T> polynomial<T>::operator-(const polynomial &Q) const {
  polynomial R(*this);
  R -= Q;
  return R;
}

template <typename T> polynomial<T> &polynomial<T>::operator*=(const T &s) {
  for (T &c : coeffs_) c *= s;
  return *this;
}

template <typename T> polynomial<T> polynomial<T>::operator*(const T &s) const {
  polynomial R(*this);
  R *= s;
  return R;
}

template <typename T> polynomial<T> polynomial<T>::operator-() const {
  polynomial R(*this);
  for (T &c : R.coeffs_) c = -c;
  return R;
}

namespace {

// Walks the nonzero coefficients of Q, then of A, from the last rank down, with their
// monomial indices: f(a, q, ma, mq) for each pair.
template <typename T, typename F> void product_walk(const polynomial<T> &A, const polynomial<T> &Q, F f) {
  // The last rank of degree d is the final variable to the power d, so the walk starts there and
  // steps down. The first pair visited therefore has the highest total degree, and a result filled
  // by add_monomial grows to its full size at once.
  monomial_index mq(Q.dim());
  if (Q.dim() > 0) mq[Q.dim() - 1] = Q.degree();
  for (std::size_t rq = Q.size(); rq-- > 0; --mq) {
    const T q = Q[rq];
    if (q == T(0)) continue;
    monomial_index ma(A.dim());
    if (A.dim() > 0) ma[A.dim() - 1] = A.degree();
    for (std::size_t ra = A.size(); ra-- > 0; --ma)
      if (A[ra] != T(0)) f(A[ra] * q, ma, mq);
  }
}

} // namespace

template <typename T> polynomial<T> &polynomial<T>::operator*=(const polynomial &Q) {
  if (Q.n_ != n_) LAVO_THROW_ERROR("dimensions mismatch");
  // The left factor is copied because *this is reset and then collects the products.
  polynomial A(*this);
  *this = polynomial(n_, 0);
  monomial_index m(n_);
  product_walk(A, Q, [&](const T &c, const monomial_index &ma, const monomial_index &mq) {
    for (short_type k = 0; k < n_; ++k) m[k] = short_type(ma[k] + mq[k]);
    add_monomial(c, m);
  });
  return *this;
}

template <typename T> polynomial<T> polynomial<T>::operator*(const polynomial &Q) const {
  polynomial R(*this);
  R *= Q;
  return R;
}

// Product of polynomials in separate variables: those of Q are renumbered after the na of *this.
// With one variable each, x times x becomes x*y.
template <typename T> void polynomial<T>::direct_product(const polynomial &Q) {
  const short_type na = n_, nq = Q.n_;
  polynomial A(*this);
  *this = polynomial(short_type(na + nq), 0);
  monomial_index m(short_type(na + nq));
  product_walk(A, Q, [&](const T &c, const monomial_index &ma, const monomial_index &mq) {
    for (short_type k = 0; k < na; ++k) m[k] = ma[k];
    for (short_type k = 0; k < nq; ++k) m[short_type(na + k)] = mq[k];
    add_monomial(c, m);
  });
}

// Differentiates in place, in increasing rank. Each source monomial has its own lowered monomial,
// so a plain assignment is enough. For 3*x^2 with n = 1: rank 2 writes 2 * 3 = 6 at rank 1 and is
// then zeroed.
template <typename T> void polynomial<T>::derivative(short_type k) {
  if (k >= n_) LAVO_THROW_ERROR("index out of range");
  monomial_index m(n_);
  for (std::size_t r = 0; r < coeffs_.size(); ++r, ++m) {
    T a = coeffs_[r];
    if (a != T(0) && m[k] > 0) {
      monomial_index lowered(m);
      short_type e = m[k];
      lowered[k] = short_type(e - 1);
      coeffs_[lowered.global_index()] = T(e) * a; // lower rank: already visited
    }
    coeffs_[r] = T(0);
  }
  // The top degree holds only zeros by now and is cut off; a constant keeps its single zero
  // coefficient.
  if (d_ > 0) change_degree(short_type(d_ - 1));
}

namespace {

// Nested Horner scheme, last variable outermost, for any variable count.
template <typename T>
T horner_rec(const T *c, const T *x, short_type *e, short_type n, short_type k, unsigned u,
             unsigned d) {
  // All exponents are chosen here: e holds the full monomial and u its degree.
  if (k == 0) return c[rank_of(e, n, u)];
  T s(0);
  for (int p = int(d - u); p >= 0; --p) {
    e[k - 1] = short_type(p);
    s = horner_rec(c, x, e, n, short_type(k - 1), u + unsigned(p), d) + x[k - 1] * s;
  }
  e[k - 1] = 0;
  return s;
}

// The same nesting written out for one, two and three variables: the rank of x^a y^b
// z^c of degree g is alpha(n, g - 1) plus its place within degree g.
template <typename T> T horner1(const T *c, const T *x, int d) {
  T s = c[d];
  for (int a = d - 1; a >= 0; --a) s = c[a] + x[0] * s;
  return s;
}

// The rank of x^a y^b is g * (g + 1) / 2 + b with g = a + b. For fixed b the inner loop sums the
// powers of x into t, the coefficient of y^b.
template <typename T> T horner2(const T *c, const T *x, int d) {
  T s(0);
  for (int b = d; b >= 0; --b) {
    T t(0);
    for (int a = d - b; a >= 0; --a) {
      int g = a + b;
      t = c[g * (g + 1) / 2 + b] + x[0] * t;
    }
    s = t + x[1] * s;
  }
  return s;
}

// Ranks as in rank_of, written in closed form. For x*y*z: g = 3 gives 3 * 4 * 5 / 6 = 10, sbc = 2
// gives 2 * 3 / 2 + 1 = 4, so rank 14.
template <typename T> T horner3(const T *c, const T *x, int d) {
  T s(0);
  for (int cz = d; cz >= 0; --cz) {
    T t(0);
    for (int b = d - cz; b >= 0; --b) {
      T v(0);
      int sbc = b + cz, base_in_degree = sbc * (sbc + 1) / 2 + cz;
      for (int a = d - sbc; a >= 0; --a) {
        int g = a + sbc;
        v = c[g * (g + 1) * (g + 2) / 6 + base_in_degree] + x[0] * v;
      }
      t = v + x[1] * t;
    }
    s = t + x[2] * s;
  }
  return s;
}

} // namespace

// x must point to at least n_ values, unless the degree is 0, when it is not read. Low degrees and
// up to three variables avoid the rank computation of the general scheme.
template <typename T> T polynomial<T>::eval_ptr(const T *x) const {
  const T *c = coeffs_.data();
  if (d_ == 0) return c[0];
  if (d_ == 1) {
    T s = c[0];
    for (short_type k = 0; k < n_; ++k) s += x[k] * c[k + 1];
    return s;
  }
  switch (n_) {
  case 0: return c[0];
  case 1: return horner1(c, x, d_);
  case 2: return horner2(c, x, d_);
  case 3: return horner3(c, x, d_);
  default: {
    // Large enough for n_, since alpha refuses a variable count of poly_table_size or more at
    // construction.
    short_type e[poly_table_size] = {0};
    return horner_rec(c, x, e, n_, n_, 0, d_);
  }
  }
}

// Replaces variable k of P by the one-variable polynomial Q, read in that same variable. With P =
// x*y^2, Q = 1 + t and k = 1, the square 1 + 2t + t^2 gives x + 2*x*y + x*y^2.
template <typename T>
polynomial<T> substitute_variable(const polynomial<T> &P, const polynomial<T> &Q, short_type k) {
  if (Q.dim() != 1 || k >= P.dim()) LAVO_THROW_ERROR("wrong arguments for polynomial substitution");
  polynomial<T> R(P.dim(), 0);
  std::vector<polynomial<T>> powers(1, polynomial<T>(1, 0));
  powers[0][0] = T(1);
  monomial_index m(P.dim());
  for (std::size_t r = 0; r < P.size(); ++r, ++m) {
    const T a = P[r];
    if (a == T(0)) continue;
    while (m[k] >= powers.size()) powers.push_back(Q * powers.back());
    // powers[i] is Q to the power i, extended only as needed. The reference is taken after the
    // vector has grown, since push_back may move its elements.
    const polynomial<T> &Tk = powers[m[k]];
    monomial_index mm(m);
    for (std::size_t j = 0; j < Tk.size(); ++j) {
      // In one variable the rank equals the exponent, so j serves as both.
      mm[k] = short_type(j);
      R.add_monomial(Tk[j] * a, mm);
    }
  }
  return R;
}

// Prints terms in increasing rank, with the sign as separator and a coefficient of 1 or -1 left
// out, as in "3*y - x^2". With more than seven variables the names become x_0, x_1 and so on,
// which poly_reader does not accept.
template <typename T> void write_polynomial(std::ostream &o, const polynomial<T> &P) {
  if (P.size() == 0) {
    o << "0";
    return;
  }
  static const char names[] = "xyzwvut";
  bool written = false;
  if (P[0] != T(0)) {
    o << P[0];
    written = true;
  }
  monomial_index m(P.dim());
  ++m;
  for (std::size_t r = 1; r < P.size(); ++r, ++m) {
    T a = P[r];
    if (a == T(0)) continue;
    if (written) o << (a < T(0) ? " - " : " + ");
    else if (a < T(0)) o << "-";
    bool in_term = false;
    // Terms here have rank 1 or more, hence at least one variable, so leaving out a coefficient of
    // 1 never leaves an empty term.
    T abs_a = a < T(0) ? -a : a;
    if (abs_a != T(1)) {
      o << abs_a;
      in_term = true;
    }
    for (short_type k = 0; k < P.dim(); ++k) {
      if (m[k] == 0) continue;
      if (in_term) o << "*";
      if (P.dim() <= 7) o << names[k];
      else o << "x_" << k;
      if (m[k] > 1) o << "^" << m[k];
      in_term = true;
    }
    written = true;
  }
  if (!written) o << "0";
}

// The template bodies are in this source file, so code elsewhere can link only against the
// instantiations listed here.
template class polynomial<double>;
template polynomial<double> substitute_variable(const polynomial<double> &, const polynomial<double> &,
                                                short_type);
template void write_polynomial(std::ostream &, const polynomial<double> &);

// ---------------------------------------------------------------- text reader

namespace {

enum token_kind { TK_END = 0, TK_LINE = 1, TK_NUMBER = 2, TK_STRING = 3, TK_IDENT = 4, TK_CHAR = 5,
                  TK_OP2 = 6 };

// Tokens with line ends read as blanks, case kept and no sign joined to numbers.
int read_poly_token(std::istream &f, std::string &tok) {
  tok.clear();
  int c = f.get();
  for (;;) {
    if (c == EOF) return TK_END;
    if (std::isspace(c)) {
      c = f.get();
      continue;
    }
    if (c == '%') {
      while (c != EOF && c != '\n') c = f.get();
      continue;
    }
    if (c == '.' && f.peek() == '.') {
      f.get();
      if (f.peek() == '.') { // "..." continues the text on the next line
        while (c != EOF && c != '\n') c = f.get();
        continue;
      }
      // Only two dots: the second goes back to the stream and the first is handled as the start of
      // a number.
      f.unget();
    }
    break;
  }
  if (std::isdigit(c) || c == '.') {
    for (;;) {
      tok.push_back(char(c));
      // A sign belongs to the number only right after e or E: 1e-3 is one token, while 1-3 is
      // three.
      bool exp = (c == 'e' || c == 'E');
      c = f.peek();
      if (c == EOF) break;
      if (std::isdigit(c) || c == '.' || c == 'e' || c == 'E' || (exp && (c == '+' || c == '-')))
        f.get();
      else
        break;
    }
    return TK_NUMBER;
  }
  if (c == '"' || c == '\'') {
    int q = c;
    for (c = f.get(); c != EOF && c != q && c != '\n'; c = f.get()) {
      tok.push_back(char(c));
      if (c == '\\') {
        c = f.get();
        if (c == EOF) break;
        tok.push_back(char(c));
      }
    }
    return TK_STRING;
  }
  if (std::isalpha(c) || c == '_') {
    for (;;) {
      tok.push_back(char(c));
      c = f.peek();
      if (c != EOF && (std::isalnum(c) || c == '_')) f.get();
      else break;
    }
    return TK_IDENT;
  }
  // Pairs such as "==" or "&&" become one TK_OP2 token, which no rule of poly_reader accepts.
  tok.push_back(char(c));
  int nx = f.peek();
  if (((c == '|' || c == '&') && nx == c) ||
      ((c == '=' || c == '<' || c == '>' || c == '~') && nx == '=')) {
    tok.push_back(char(f.get()));
    return TK_OP2;
  }
  return TK_CHAR;
}

// Codes: 1 sqrt of a non-constant, 2 unknown name, 3 missing ")", 4 unexpected character, 5
// another token where an operand should start, 6 non-constant divisor, 7 non-constant exponent, 8
// negative or fractional exponent, 9 no operator after an operand.
[[noreturn]] void poly_syntax_error(int code) {
  LAVO_THROW_ERROR("Syntax error reading a polynomial " << code);
}

// Operator-precedence parser over one stream: expression() handles operators, and atom() handles
// operands, calling expression() again for brackets. Each value is a polynomial in n_ variables,
// constants included, so the arithmetic never meets mismatched dimensions.
class poly_reader {
public:
  poly_reader(std::istream &f, short_type n) : f_(f), n_(n) {}

  base_poly expression() {
    std::vector<base_poly> values;
    std::vector<std::pair<char, int>> ops; // operator and precedence; 'n' is the negation
    std::string tok;
    int k = next(tok);
    // A sign is accepted only at the start of an expression or bracket: 2*(-x) is read, 2*-x is
    // refused by atom().
    if (k == TK_CHAR && tok == "-") ops.push_back({'n', 2});
    else if (!(k == TK_CHAR && tok == "+")) push_back(k, tok);
    values.push_back(atom());
    for (;;) {
      k = next(tok);
      if (k == TK_CHAR && tok.size() == 1 && std::strchr("^*/+-", tok[0])) {
        char op = tok[0];
        // A smaller number binds tighter. Pending operators that bind at least as tightly are
        // applied first, so operators group from the left: x^2^3 is (x^2)^3. A leading minus ranks
        // with the product, so -x^2 is -(x^2).
        int prec = op == '^' ? 1 : (op == '*' || op == '/') ? 2 : 3;
        while (!ops.empty() && ops.back().second <= prec) apply(values, ops);
        values.push_back(atom());
        ops.push_back({op, prec});
        continue;
      }
      if (k == TK_END || (k == TK_CHAR && tok == ";")) break;
      if (k == TK_CHAR && tok == ")") {
        f_.unget(); // the enclosing atom reads it
        break;
      }
      std::cout << "s = " << tok << std::endl;
      poly_syntax_error(9);
    }
    while (!ops.empty()) apply(values, ops);
    return values.back();
  }

private:
  // Returns the token given back by push_back, if there is one, before reading the stream. There
  // is room for one token only.
  int next(std::string &tok) {
    if (pending_kind_ >= 0) {
      int k = pending_kind_;
      tok = pending_;
      pending_kind_ = -1;
      return k;
    }
    return read_poly_token(f_, tok);
  }
  void push_back(int k, const std::string &tok) {
    pending_kind_ = k;
    pending_ = tok;
  }

  base_poly constant(double v) const {
    base_poly p(n_, 0);
    p[0] = v;
    return p;
  }

  base_poly atom() {
    // Brackets and sqrt come back here: the bound keeps deep nesting off the stack.
    const dal::nesting_level level(depth_);
    if (level.too_deep()) LAVO_THROW_ERROR("Syntax error reading a polynomial: " << dal::nesting_error_text("expression"));
    std::string tok;
    int k = next(tok);
    if (k == TK_NUMBER) {
      // from_chars reads like strtod in the "C" locale, whatever the user's locale,
      // except out of range, where it leaves v untouched: strtod then gives HUGE_VAL on
      // overflow and 0 on underflow (the reader holds the classic-locale guard).
      double v = 0;
      auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
      if (r.ec == std::errc::result_out_of_range)
        v = std::strtod(tok.substr(0, std::size_t(r.ptr - tok.data())).c_str(), nullptr);
      return constant(v);
    }
    if (k == TK_IDENT) {
      static const char names[] = "xyzwvut";
      // A letter counts as a variable only if its place in names is below n_: with n_ = 2, "z" is
      // refused with code 2.
      if (tok.size() == 1) {
        const char *p = std::strchr(names, tok[0]);
        if (p && *p && short_type(p - names) < n_) return base_poly(n_, 1, short_type(p - names));
      }
      if (tok == "sqrt") {
        // sqrt takes just the next operand: sqrt(4)*x is 2*x.
        base_poly a = atom();
        if (a.degree() != 0) poly_syntax_error(1);
        return constant(std::sqrt(a[0]));
      }
      poly_syntax_error(2);
    }
    if (k == TK_CHAR) {
      if (tok == "(") {
        base_poly p = expression();
        std::string close;
        if (next(close) != TK_CHAR || close != ")") poly_syntax_error(3);
        return p;
      }
      poly_syntax_error(4);
    }
    poly_syntax_error(5);
  }

  // Applies the latest operator to the top of the value stack. The negation changes one value in
  // place; the others pop the right operand and leave the result in the left one's place.
  void apply(std::vector<base_poly> &values, std::vector<std::pair<char, int>> &ops) {
    char op = ops.back().first;
    ops.pop_back();
    if (op == 'n') {
      values.back() *= -1.0;
      return;
    }
    base_poly right = values.back();
    values.pop_back();
    base_poly &left = values.back();
    switch (op) {
    case '*': left *= right; break;
    case '+': left += right; break;
    case '-': left -= right; break;
    case '/': {
      // The test is on the stored degree, not on the values: x - x keeps degree 1 and is refused
      // as a divisor.
      if (right.degree() != 0) poly_syntax_error(6);
      for (std::size_t r = 0; r < left.size(); ++r) left[r] /= right[0];
      break;
    }
    case '^': {
      if (right.degree() != 0) poly_syntax_error(7);
      double e = right[0];
      // The negated comparison also refuses a NaN exponent. An infinite one passes, and power()
      // deals with it.
      if (!(e >= 0) || e != std::floor(e)) poly_syntax_error(8);
      left = power(left, e);
      break;
    }
    }
  }

  // The constant 1 multiplied e times by p. A non-constant p overflows the degree
  // limit within 150 products; a constant one is raised by squaring past a small
  // exponent so that a huge exponent cannot stall the reader.
  base_poly power(const base_poly &p, double e) const {
    base_poly r = constant(1.0);
    if (p.degree() == 0 && !std::isfinite(e)) {
      // Halving an infinite exponent never reaches 1: the library power decides.
      r[0] = std::pow(p[0], e);
      return r;
    }
    if (p.degree() == 0 && e > 64) {
      double b = p[0], acc = 1.0;
      // Binary powering: b runs through p, p^2, p^4 and so on, and acc takes those where k is odd.
      // For e = 100, k goes 100, 50, 25, 12, 6, 3, 1 and acc collects the powers 4, 32 and 64.
      for (double k = e; k >= 1; k = std::floor(k / 2)) {
        if (std::fmod(k, 2.0) == 1.0) acc *= b;
        b *= b;
      }
      r[0] = acc;
      return r;
    }
    for (double k = 0; k < e; ++k) r *= p;
    return r;
  }

  std::istream &f_;
  short_type n_;
  int pending_kind_ = -1;
  std::string pending_;
  unsigned depth_ = 0;
};

} // namespace

// Reads one polynomial, up to the end of the stream or a ";", which is consumed, so the next call
// on the same stream continues after it.
base_poly polynomial_read(short_type n, std::istream &f) {
  // Numbers are read locale-free, save out-of-range ones, which strtod reads: the guard
  // holds, as around every text reader, so that they and a polynomial read from std::cin
  // read the same in any locale.
  lavo::classic_locale_guard guard;
  poly_reader reader(f, n);
  return reader.expression();
}

// Text after a first ";" is not looked at.
base_poly polynomial_read(short_type n, const std::string &s) {
  std::istringstream f(s);
  return polynomial_read(n, f);
}

} // namespace bgeot
