// Polynomials of several variables with coefficients in graded monomial order.
//
// A polynomial of n variables and degree d stores alpha(n, d) = binomial(n + d, n)
// coefficients: all monomials of degree 0, then of degree 1, and so on; within one
// degree in decreasing lexicographic order of the exponents (n = 2: 1, x, y, x^2,
// xy, y^2, x^3, ...). The degree is the room in the array, not a proven degree.
#ifndef BGEOT_POLY_H
#define BGEOT_POLY_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace bgeot {

typedef std::uint16_t short_type;

/// Largest variable count and degree that the binomial table covers (exclusive).
constexpr unsigned poly_table_size = 150;

/// Fills the binomial table once; later calls return at once.
void alpha_table_init();

/// binomial(n + d, n): the number of monomials of degree at most d in n variables.
/// Throws "alpha called with n = N and d = D" when n or d is 150 or more, and a
/// library error when the value does not fit in 32 bits.
std::uint32_t alpha(short_type n, short_type d);

/// binomial(n + d, n) in floating point, for any n and d: the size a polynomial would
/// need, for checks made before it is built.
double monomial_count(unsigned n, unsigned d);

/// Builders of shared descriptors (transformations, integration methods, elements)
/// refuse those whose tables (polynomial coefficients, node and point coordinates) would
/// hold more values than this: a name of a few characters must not ask for gigabytes.
constexpr double max_descriptor_values = 1e7;
/// "Bad parameters: <what> would hold V values, more than 1e+07" when values exceeds
/// max_descriptor_values.
void check_descriptor_values(double values, const std::string &what);

/// The exponent vector of one monomial, with cached degree and rank.
class monomial_index {
public:
  explicit monomial_index(short_type n = 0);

  short_type size() const { return short_type(exps_.size()); }
  /// Read one exponent.
  short_type operator[](short_type k) const { return exps_[k]; }
  /// Write one exponent; forgets the cached degree and rank.
  short_type &operator[](short_type k) {
    deg_ = 0xFFFF;
    rank_ = std::uint32_t(-1);
    return exps_[k];
  }
  /// Next monomial of the graded order (the rank follows when it was known).
  monomial_index &operator++();
  /// Previous monomial; the monomial 1 stays as it is.
  monomial_index &operator--();
  /// Sum of the exponents (cached).
  short_type degree() const;
  /// Rank of the monomial in the graded order (cached).
  std::uint32_t global_index() const;

private:
  std::vector<short_type> exps_;
  mutable short_type deg_ = 0xFFFF;
  mutable std::uint32_t rank_ = std::uint32_t(-1);
};

/// A polynomial with coefficients of type T; instantiated for double.
template <typename T> class polynomial {
public:
  /// The zero polynomial of n variables and degree d (n, d below 150).
  polynomial(short_type n = 0, short_type d = 0);
  /// The variable x_k among n variables (degree 1).
  polynomial(short_type n, short_type d, short_type k);

  short_type dim() const { return n_; }
  short_type degree() const { return d_; }
  std::size_t size() const { return coeffs_.size(); }
  const T &operator[](std::size_t r) const { return coeffs_[r]; }
  T &operator[](std::size_t r) { return coeffs_[r]; }
  const std::vector<T> &coefficients() const { return coeffs_; }
  bool is_zero() const;

  /// Resizes to degree dd: coefficients of degree at most dd stay, new ones are 0.
  void change_degree(short_type dd);
  /// Adds a to the coefficient of monomial m, raising the degree when needed.
  void add_monomial(const T &a, const monomial_index &m);

  polynomial &operator+=(const polynomial &Q);
  polynomial &operator-=(const polynomial &Q);
  polynomial operator+(const polynomial &Q) const;
  polynomial operator-(const polynomial &Q) const;
  polynomial &operator*=(const T &s);
  polynomial operator*(const T &s) const;
  polynomial &operator*=(const polynomial &Q);
  polynomial operator*(const polynomial &Q) const;
  polynomial operator-() const;

  /// P(x_0..x_(n-1)) becomes P(x_0..x_(n-1)) Q(x_n..x_(n+m-1)).
  void direct_product(const polynomial &Q);
  /// Partial derivative in x_k, in place; throws "index out of range" when k >= n.
  void derivative(short_type k);

  /// Value at the point whose first n coordinates the iterator yields.
  template <typename IT> T eval(IT it) const;
  /// Value at the n doubles starting at x.
  T eval_ptr(const T *x) const;

private:
  std::vector<T> coeffs_;
  short_type n_, d_;
};

template <typename T> template <typename IT> T polynomial<T>::eval(IT it) const {
  T x[poly_table_size];
  for (short_type k = 0; k < n_; ++k, ++it) x[k] = T(*it);
  return eval_ptr(x);
}

/// P with x_k replaced by Q(x_k), Q a polynomial of one variable.
/// Throws "wrong arguments for polynomial substitution" otherwise.
template <typename T>
polynomial<T> substitute_variable(const polynomial<T> &P, const polynomial<T> &Q, short_type k);

/// Writes the text form ("2 - x^2", "3*x*y", "-y"); names are x y z w v u t up to 7
/// variables, x_0, x_1, ... beyond.
template <typename T> void write_polynomial(std::ostream &o, const polynomial<T> &P);
template <typename T> std::ostream &operator<<(std::ostream &o, const polynomial<T> &P) {
  write_polynomial(o, P);
  return o;
}

typedef polynomial<double> base_poly;

/// Reads one expression of n variables (x, y, z, w, v, u, t) ended by ';', the end
/// of the text or an unmatched ')'. Throws "Syntax error reading a polynomial N".
base_poly polynomial_read(short_type n, std::istream &f);
base_poly polynomial_read(short_type n, const std::string &s);

extern template class polynomial<double>;
extern template polynomial<double> substitute_variable(const polynomial<double> &,
                                                       const polynomial<double> &, short_type);
extern template void write_polynomial(std::ostream &, const polynomial<double> &);

} // namespace bgeot

#endif
