// Views: sub-vectors and sub-matrices by index sets, scaled, transposed and
// conjugated views, and views of the real or imaginary part of complex data.
// A view copies no data; it holds its operand by reference (containers) or
// by value (other views) and reports the operand's origin for alias tests.
// A view is valid while the viewed storage exists and is not resized.
#ifndef LAVO_VIEWS_H
#define LAVO_VIEWS_H

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "lavo/lavo_sub_index.h"

namespace lavo {

// ---------------------------------------------------------------- vectors --

namespace detail {
/// Iterator over the stored entries of a sparse vector whose values pass
/// through f (a factor, a conjugation, a part of a complex value).
template <typename It, typename F> class mapped_iterator {
public:
  mapped_iterator(It it, F f) : it_(it), f_(f) {}
  size_type index() const { return it_.index(); }
  auto value() const { return f_(it_.value()); }
  mapped_iterator &operator++() {
    ++it_;
    return *this;
  }
  bool operator==(const mapped_iterator &o) const { return it_ == o.it_; }
  bool operator!=(const mapped_iterator &o) const { return it_ != o.it_; }

private:
  It it_;
  F f_;
};
template <typename It, typename F> inline mapped_iterator<It, F> map_iterator(It it, F f) { return {it, f}; }
} // namespace detail

/// A dense vector seen through an index set (read and write through the set).
template <typename V, typename S> class dense_sub_vector : public view_base {
public:
  using value_type = typename bare_t<V>::value_type;
  using storage_type = dense_tag;
  static constexpr bool contiguous = false;
  static constexpr bool writable = bare_t<V>::writable;

  dense_sub_vector(V v, S s) : v_(v), s_(s) {}
  size_type size() const { return s_.size(); }
  const void *origin() const { return v_.origin(); }
  value_type operator[](size_type k) const { return v_[s_.index(k)]; }
  void set(size_type k, const value_type &x) const { v_.set(s_.index(k), x); }
  void add_at(size_type k, const value_type &x) const { v_.add_at(s_.index(k), x); }

private:
  V v_;
  S s_;
};

/// A sparse vector seen through an index set. Iterating walks the stored
/// entries of the vector in its own order and reports those whose index is
/// in the set, at their position in the set. Read-only.
template <typename V, typename S> class sparse_sub_vector : public view_base {
  using base_iterator = typename bare_t<V>::const_iterator;

public:
  using value_type = typename bare_t<V>::value_type;
  using storage_type = sparse_tag;
  static constexpr bool sorted = bare_t<S>::increasing && bare_t<V>::sorted;
  static constexpr bool writable = false;

  class const_iterator {
  public:
    const_iterator(base_iterator it, base_iterator end, const bare_t<S> *s) : it_(it), end_(end), s_(s) {
      skip();
    }
    size_type index() const { return s_->rindex(it_.index()); }
    decltype(auto) value() const { return it_.value(); }
    const_iterator &operator++() {
      ++it_;
      skip();
      return *this;
    }
    bool operator==(const const_iterator &o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator &o) const { return it_ != o.it_; }

  private:
    void skip() {
      while (it_ != end_ && s_->rindex(it_.index()) == size_type(-1)) ++it_;
    }
    base_iterator it_, end_;
    const bare_t<S> *s_;
  };

  sparse_sub_vector(V v, S s) : v_(v), s_(s) {}
  size_type size() const { return s_.size(); }
  const void *origin() const { return v_.origin(); }
  const_iterator begin() const { return const_iterator(v_.begin(), v_.end(), &s_); }
  const_iterator end() const { return const_iterator(v_.end(), v_.end(), &s_); }
  value_type read_element(size_type k) const {
    LAVO_ASSERT_THROW(k < s_.size(), "out of range");
    return v_.read_element(s_.index(k));
  }
  const bare_t<S> &set() const { return s_; }

private:
  V v_;
  S s_;
};

namespace detail {
/// Sub-vector of a view v by a set held as S (a kept copy, or a reference to
/// the set of an enclosing view so that lines of a sub-matrix copy nothing).
template <typename S, typename X> inline auto make_sub_vector(X &&x, const bare_t<S> &s) {
  auto &&v = as_view(x);
  using V = hold_t<decltype(v)>;
  using B = bare_t<V>;
  using SB = bare_t<S>;
  if constexpr (is_sparse_v<B>) {
    return sparse_sub_vector<V, S>(v, s);
  } else if constexpr (B::contiguous && std::is_same_v<SB, sub_interval>) {
    return tab_ref_with_origin<std::remove_reference_t<decltype(*v.data())>>(v.data() + s.first(), s.size(),
                                                                              v.origin());
  } else if constexpr (B::contiguous && std::is_same_v<SB, sub_slice>) {
    return strided_ref<std::remove_reference_t<decltype(*v.data())>>(v.data() + s.first(), s.size(), s.step(),
                                                                     v.origin());
  } else {
    return dense_sub_vector<V, S>(v, s);
  }
}
} // namespace detail

/// Sub-vector by an index set. Raises "sub vector too large" when the set
/// reaches beyond the vector. Dense contiguous data give a contiguous or
/// strided reference, sparse data a sparse_sub_vector.
template <typename X, typename S> inline auto sub_vector(X &&x, const S &s) {
  auto &&v = as_view(x);
  LAVO_ASSERT_THROW(s.bound() <= v.size(), "sub vector too large");
  return detail::make_sub_vector<decltype(keep_set(s))>(v, keep_set(s));
}

/// factor * v, read-only, for dense and sparse vectors.
template <typename V, typename S> class scaled_vector_view : public view_base {
  using B = bare_t<V>;

  struct scale_by {
    const S *a;
    template <typename X> auto operator()(const X &x) const { return (*a) * x; }
  };

public:
  using value_type = product_t<typename B::value_type, S>;
  using storage_type = typename B::storage_type;
  using base_type = V;
  static constexpr bool contiguous = false;
  static constexpr bool writable = false;
  static constexpr bool sorted = is_sorted_v<B>;

  scaled_vector_view(V v, const S &a) : v_(v), a_(a) {}
  size_type size() const { return v_.size(); }
  const void *origin() const { return v_.origin(); }
  const S &factor() const { return a_; }
  const V &base() const { return v_; }
  value_type operator[](size_type i) const { return a_ * v_[i]; }
  value_type read_element(size_type i) const { return a_ * v_.read_element(i); }

  auto begin() const { return detail::map_iterator(v_.begin(), scale_by{&a_}); }
  auto end() const { return detail::map_iterator(v_.end(), scale_by{&a_}); }

private:
  V v_;
  S a_;
};

template <typename M, typename S> class scaled_matrix_view;

/// factor * x for a vector (scaled_vector_view) or a matrix (scaled_matrix_view).
template <typename X, typename S> inline auto scaled(X &&x, const S &a) {
  auto &&v = as_view(x);
  if constexpr (is_matrix_v<X>)
    return scaled_matrix_view<hold_t<decltype(v)>, S>(v, a);
  else
    return scaled_vector_view<hold_t<decltype(v)>, S>(v, a);
}

/// The conjugate of a complex vector (the vector itself for real data). Read-only.
template <typename V> class conjugated_vector : public view_base {
  using B = bare_t<V>;
  struct conjugate {
    template <typename X> auto operator()(const X &x) const { return conj_of(x); }
  };

public:
  using value_type = typename B::value_type;
  using storage_type = typename B::storage_type;
  static constexpr bool contiguous = false;
  static constexpr bool writable = false;
  static constexpr bool sorted = is_sorted_v<B>;

  explicit conjugated_vector(V v) : v_(v) {}
  size_type size() const { return v_.size(); }
  const void *origin() const { return v_.origin(); }
  value_type operator[](size_type i) const { return conj_of(v_[i]); }
  value_type read_element(size_type i) const { return conj_of(v_.read_element(i)); }

  auto begin() const { return detail::map_iterator(v_.begin(), conjugate{}); }
  auto end() const { return detail::map_iterator(v_.end(), conjugate{}); }

private:
  V v_;
};

/// Which part of a complex value a part view shows.
struct linalg_real_part {
  static double get(const std::complex<double> &c) { return c.real(); }
  static std::complex<double> with(const std::complex<double> &c, double x) { return {x, c.imag()}; }
};
struct linalg_imag_part {
  static double get(const std::complex<double> &c) { return c.imag(); }
  static std::complex<double> with(const std::complex<double> &c, double x) { return {c.real(), x}; }
};

/// The real or imaginary part of a complex vector, seen as doubles. Writes
/// and additions change that part only; a sparse entry whose two parts
/// become zero is erased.
template <typename V, typename P> class part_vector : public view_base {
  using B = bare_t<V>;
  struct part_of {
    template <typename X> double operator()(const X &x) const { return P::get(x); }
  };

public:
  using value_type = double;
  using storage_type = typename B::storage_type;
  static constexpr bool contiguous = false;
  static constexpr bool writable = B::writable;
  static constexpr bool sorted = is_sorted_v<B>;

  explicit part_vector(V v) : v_(v) {}
  size_type size() const { return v_.size(); }
  const void *origin() const { return v_.origin(); }

  // Dense form.
  double operator[](size_type i) const { return P::get(v_[i]); }
  void set(size_type i, double x) const { v_.set(i, P::with(v_[i], x)); }
  void add_at(size_type i, double x) const { v_.set(i, P::with(v_[i], P::get(v_[i]) + x)); }

  // Sparse form.
  double read_element(size_type i) const { return P::get(v_.read_element(i)); }
  void write_element(size_type i, double x) const {
    auto &w = const_cast<B &>(static_cast<const B &>(v_));
    w.write_element(i, P::with(w.read_element(i), x));
  }
  void add_element(size_type i, double x) const {
    auto &w = const_cast<B &>(static_cast<const B &>(v_));
    auto c = w.read_element(i);
    w.write_element(i, P::with(c, P::get(c) + x));
  }
  /// Sets the part of every stored entry to zero.
  void clear() const {
    std::vector<size_type> idx;
    for (auto it = v_.begin(); it != v_.end(); ++it) idx.push_back(it.index());
    for (size_type i : idx) write_element(i, 0.0);
  }

  auto begin() const { return detail::map_iterator(v_.begin(), part_of{}); }
  auto end() const { return detail::map_iterator(v_.end(), part_of{}); }

private:
  V v_;
};

template <typename M, typename P> class part_matrix_ref;

/// The real (imaginary) part of a complex vector or matrix, seen as doubles.
template <typename X> inline auto real_part(X &&x) {
  auto &&v = as_view(x);
  if constexpr (is_matrix_v<X>)
    return part_matrix_ref<hold_t<decltype(v)>, linalg_real_part>(v);
  else
    return part_vector<hold_t<decltype(v)>, linalg_real_part>(v);
}
template <typename X> inline auto imag_part(X &&x) {
  auto &&v = as_view(x);
  if constexpr (is_matrix_v<X>)
    return part_matrix_ref<hold_t<decltype(v)>, linalg_imag_part>(v);
  else
    return part_vector<hold_t<decltype(v)>, linalg_imag_part>(v);
}

// --------------------------------------------------------------- matrices --

namespace detail {
template <typename M, typename = void> struct has_line_mut : std::false_type {};
template <typename M>
struct has_line_mut<M, std::void_t<decltype(std::declval<M &>().line_mut(0))>> : std::true_type {};
template <typename M, typename = void> struct blas_trans_of { static constexpr char value = 0; };
template <typename M> struct blas_trans_of<M, std::void_t<decltype(M::blas_trans)>> {
  static constexpr char value = M::blas_trans;
};
template <typename M> using flipped_t =
    std::conditional_t<std::is_same_v<typename bare_t<M>::orientation, col_major>, row_major, col_major>;
/// Writes through a held operand that may be a const-qualified reference to a writable container.
template <typename M> inline bare_t<M> &mutable_of(const M &m) { return const_cast<bare_t<M> &>(m); }
} // namespace detail

/// Dense storage that BLAS takes as it is, with its transposition flag ('N', 'T' or 'C').
template <typename M> inline constexpr char blas_trans_v = detail::blas_trans_of<bare_t<M>>::value;

/// The transpose of a matrix: row i of the view is line i of a column-stored
/// matrix. Writable when the viewed matrix is.
template <typename M> class transposed_ref : public view_base {
  using B = bare_t<M>;

public:
  using value_type = typename B::value_type;
  using orientation = detail::flipped_t<M>;
  using storage_type = typename B::storage_type;
  using base_type = M;
  static constexpr bool writable = B::writable && !std::is_const_v<std::remove_reference_t<M>>;
  static constexpr char blas_trans = blas_trans_v<B> == 'N' ? 'T' : 0;

  explicit transposed_ref(M m) : m_(m) {}
  size_type nrows() const { return m_.ncols(); }
  size_type ncols() const { return m_.nrows(); }
  decltype(auto) line(size_type k) const { return m_.line(k); }
  const void *origin() const { return m_.origin(); }
  value_type read(size_type i, size_type j) const { return m_.read(j, i); }
  void write(size_type i, size_type j, const value_type &v) const { detail::mutable_of(m_).write(j, i, v); }
  void add_at(size_type i, size_type j, const value_type &v) const { detail::mutable_of(m_).add_at(j, i, v); }
  void clear() const { detail::mutable_of(m_).clear(); }
  template <typename BB = B, std::enable_if_t<detail::has_line_mut<BB>::value, int> = 0>
  decltype(auto) line_mut(size_type k) const {
    return detail::mutable_of(m_).line_mut(k);
  }
  const M &base() const { return m_; }
  // BLAS access for a transposed dense matrix.
  template <typename BB = B> auto data() const -> decltype(std::declval<const BB &>().data()) { return m_.data(); }
  template <typename BB = B> auto ld() const -> decltype(std::declval<const BB &>().ld()) { return m_.ld(); }

private:
  M m_;
};

template <typename M> using transposed_col_ref = transposed_ref<M>;
template <typename M> using transposed_row_ref = transposed_ref<M>;

template <typename X> inline auto transposed(X &&x) {
  auto &&m = as_view(x);
  return transposed_ref<hold_t<decltype(m)>>(m);
}

/// The conjugate transpose of a matrix (the transpose for real data). Read-only.
template <typename M> class conjugated_ref : public view_base {
  using B = bare_t<M>;

public:
  using value_type = typename B::value_type;
  using orientation = detail::flipped_t<M>;
  using storage_type = typename B::storage_type;
  static constexpr bool writable = false;
  static constexpr char blas_trans = blas_trans_v<B> == 'N' ? 'C' : 0;

  explicit conjugated_ref(M m) : m_(m) {}
  size_type nrows() const { return m_.ncols(); }
  size_type ncols() const { return m_.nrows(); }
  decltype(auto) line(size_type k) const {
    if constexpr (is_complex_v<value_type>) {
      auto &&l = as_view(m_.line(k));
      return conjugated_vector<hold_t<decltype(l)>>(l);
    } else {
      return m_.line(k);
    }
  }
  const void *origin() const { return m_.origin(); }
  value_type read(size_type i, size_type j) const { return conj_of(m_.read(j, i)); }
  template <typename BB = B> auto data() const -> decltype(std::declval<const BB &>().data()) { return m_.data(); }
  template <typename BB = B> auto ld() const -> decltype(std::declval<const BB &>().ld()) { return m_.ld(); }

private:
  M m_;
};

template <typename X> inline auto conjugated(X &&x) {
  auto &&m = as_view(x);
  return conjugated_ref<hold_t<decltype(m)>>(m);
}

/// factor * M, read-only.
template <typename M, typename S> class scaled_matrix_view : public view_base {
  using B = bare_t<M>;

public:
  using value_type = product_t<typename B::value_type, S>;
  using orientation = typename B::orientation;
  using storage_type = typename B::storage_type;
  static constexpr bool writable = false;

  scaled_matrix_view(M m, const S &a) : m_(m), a_(a) {}
  size_type nrows() const { return m_.nrows(); }
  size_type ncols() const { return m_.ncols(); }
  auto line(size_type k) const {
    auto &&l = as_view(m_.line(k));
    return scaled_vector_view<hold_t<decltype(l)>, S>(l, a_);
  }
  const void *origin() const { return m_.origin(); }
  value_type read(size_type i, size_type j) const { return a_ * m_.read(i, j); }
  const S &factor() const { return a_; }

private:
  M m_;
  S a_;
};

/// A sub-matrix by a row set and a column set (sub_interval, sub_slice or
/// sub_index): element (i, j) is element (R(i), K(j)) of the viewed matrix.
/// Writes go to the viewed storage through its element writes.
template <typename M, typename SR, typename SC> class gen_sub_matrix : public view_base {
  using B = bare_t<M>;

public:
  using value_type = typename B::value_type;
  using orientation = typename B::orientation;
  using storage_type = typename B::storage_type;
  static constexpr bool writable = B::writable && !std::is_const_v<std::remove_reference_t<M>>;

  gen_sub_matrix(M m, const SR &r, const SC &c) : m_(m), r_(keep_set(r)), c_(keep_set(c)) {}
  size_type nrows() const { return r_.size(); }
  size_type ncols() const { return c_.size(); }
  const void *origin() const { return m_.origin(); }
  const SR &rows() const { return r_; }
  const SC &cols() const { return c_; }
  auto line(size_type k) const {
    if constexpr (is_col_major_v<B>)
      return detail::make_sub_vector<const SR &>(m_.line(c_.index(k)), r_);
    else
      return detail::make_sub_vector<const SC &>(m_.line(r_.index(k)), c_);
  }
  value_type read(size_type i, size_type j) const {
    LAVO_ASSERT_THROW(i < r_.size() && j < c_.size(), "out of range");
    return m_.read(r_.index(i), c_.index(j));
  }
  void write(size_type i, size_type j, const value_type &v) const {
    LAVO_ASSERT_THROW(i < r_.size() && j < c_.size(), "out of range");
    detail::mutable_of(m_).write(r_.index(i), c_.index(j), v);
  }
  void add_at(size_type i, size_type j, const value_type &v) const {
    LAVO_ASSERT_THROW(i < r_.size() && j < c_.size(), "out of range");
    detail::mutable_of(m_).add_at(r_.index(i), c_.index(j), v);
  }
  /// Removes (sparse) or zeroes (dense) every entry of the block; entries
  /// outside the selected rows and columns stay.
  void clear() const {
    auto &w = detail::mutable_of(m_);
    const bool cm = is_col_major_v<B>;
    const size_type nl = cm ? c_.size() : r_.size();
    std::vector<size_type> hit;
    for (size_type k = 0; k < nl; ++k) {
      const size_type outer = cm ? c_.index(k) : r_.index(k);
      if constexpr (is_sparse_v<B>) {
        hit.clear();
        for_each_stored(w.line(outer), [&](size_type i, const auto &) {
          if ((cm ? r_.rindex(i) : c_.rindex(i)) != size_type(-1)) hit.push_back(i);
        });
        for (size_type i : hit) cm ? w.write(i, outer, value_type(0)) : w.write(outer, i, value_type(0));
      } else {
        const size_type inner = cm ? r_.size() : c_.size();
        for (size_type p = 0; p < inner; ++p)
          cm ? w.write(r_.index(p), outer, value_type(0)) : w.write(outer, c_.index(p), value_type(0));
      }
    }
  }

private:
  M m_;
  SR r_;
  SC c_;
};

template <typename M, typename SR, typename SC> using gen_sub_col_matrix = gen_sub_matrix<M, SR, SC>;

/// Raises "sub matrix too large" when a set reaches beyond the matrix.
template <typename X, typename SR, typename SC> inline auto sub_matrix(X &&x, const SR &r, const SC &c) {
  auto &&m = as_view(x);
  LAVO_ASSERT_THROW(r.bound() <= m.nrows() && c.bound() <= m.ncols(), "sub matrix too large");
  return gen_sub_matrix<hold_t<decltype(m)>, SR, SC>(m, r, c);
}
/// The same set for rows and columns.
template <typename X, typename S> inline auto sub_matrix(X &&x, const S &s) {
  auto &&m = as_view(x);
  LAVO_ASSERT_THROW(s.bound() <= m.nrows() && s.bound() <= m.ncols(), "sub matrix too large");
  return gen_sub_matrix<hold_t<decltype(m)>, S, S>(m, s, s);
}

/// The real or imaginary part of a complex matrix, seen as doubles. Writing or
/// adding x at (i, j) reads the complex entry, changes the part and writes it
/// back, so an entry whose two parts become zero is erased.
template <typename M, typename P> class part_matrix_ref : public view_base {
  using B = bare_t<M>;

public:
  using value_type = double;
  using orientation = typename B::orientation;
  using storage_type = typename B::storage_type;
  static constexpr bool writable = B::writable && !std::is_const_v<std::remove_reference_t<M>>;

  explicit part_matrix_ref(M m) : m_(m) {}
  size_type nrows() const { return m_.nrows(); }
  size_type ncols() const { return m_.ncols(); }
  const void *origin() const { return m_.origin(); }
  auto line(size_type k) const {
    auto &&l = as_view(m_.line(k));
    return part_vector<hold_t<decltype(l)>, P>(l);
  }
  double read(size_type i, size_type j) const { return P::get(m_.read(i, j)); }
  void write(size_type i, size_type j, double x) const {
    auto &w = detail::mutable_of(m_);
    w.write(i, j, P::with(w.read(i, j), x));
  }
  void add_at(size_type i, size_type j, double x) const {
    auto &w = detail::mutable_of(m_);
    auto c = w.read(i, j);
    w.write(i, j, P::with(c, P::get(c) + x));
  }
  /// Sets the part of every entry to zero.
  void clear() const {
    auto &w = detail::mutable_of(m_);
    const bool cm = is_col_major_v<B>;
    const size_type nl = cm ? w.ncols() : w.nrows();
    std::vector<size_type> hit;
    for (size_type k = 0; k < nl; ++k) {
      hit.clear();
      for_each_stored(w.line(k), [&](size_type i, const auto &) { hit.push_back(i); });
      for (size_type i : hit) cm ? write(i, k, 0.0) : write(k, i, 0.0);
    }
  }

private:
  M m_;
};

template <typename M> using part_col_ref = part_matrix_ref<M, linalg_real_part>;

/// The identity as a copy source: copy(identity_matrix(), M).
struct identity_matrix {};

} // namespace lavo

#endif
