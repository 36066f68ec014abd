// vmsh indexing and indexed assignment.
#include "vmsh_index.h"

#include <algorithm>
#include <cmath>

namespace vmsh {

namespace {

using vdh::value;

std::string dims(int rows, int cols) { return std::to_string(rows) + "x" + std::to_string(cols); }

// The 0-based positions an index names along an extent of n (a null index: all of it).
std::vector<size_t> positions(const expr &e, const std::string &name, const value *index, size_t n) {
  std::vector<size_t> p;
  if (!index) {
    for (size_t k = 0; k < n; ++k) p.push_back(k);
    return p;
  }
  const value &v = *index;
  if (v.type == VD_BOOLEAN) {
    for (size_t k = 0; k < v.bools.size(); ++k)
      if (v.bools[k]) p.push_back(k);
    return p;
  }
  if (v.type != VD_INTEGER && !is_real(v))
    fail(e, "an index of '" + name + "' must be numbers or booleans, not " + vdh::kind_name(v));
  p.reserve(count(v));
  for (size_t k = 0; k < count(v); ++k) {
    double x = v.type == VD_INTEGER ? static_cast<double>(v.ints[k]) : v.re[k];
    if (!(x >= 1 && x <= 2147483647.0) || x != std::floor(x))
      fail(e, "index " + shown(x) + " of '" + name + "' is not a positive whole number");
    p.push_back(static_cast<size_t>(x) - 1);
  }
  return p;
}

size_t largest(const std::vector<size_t> &p) { return p.empty() ? 0 : *std::max_element(p.begin(), p.end()) + 1; }

void need_indexable(const expr &e, const std::string &name, const value &x) {
  if (!indexable(x))
    fail(e, "'" + name + "' is " + vdh::kind_name(x) + ": only matrices of numbers, booleans or strings are indexed");
}

void need_one_or_two(const expr &e, const std::string &name, size_t n) {
  if (n > 2) fail(e, "'" + name + "' takes one or two indices, " + std::to_string(n) + " given");
}

// The value `v` as entries of a matrix of x's kind, or the kind both must take when x
// changes: booleans become doubles when numbers go in. Empty: refused.
std::string put_refused(const value &x, const value &v) {
  bool numbers_in = v.type == VD_DOUBLE || v.type == VD_INTEGER || v.type == VD_BOOLEAN;
  if (x.type == VD_STRINGS ? v.type == VD_STRINGS : numbers_in) {
    if (x.type == VD_INTEGER && v.type == VD_DOUBLE && v.complex) return "complex numbers";
    return "";
  }
  return vdh::kind_name(v);
}

value converted(const value &v, const value &kind) {
  if (v.type == kind.type && (kind.type != VD_INTEGER || v.precision == kind.precision) &&
      (kind.type != VD_DOUBLE || v.complex == kind.complex))
    return v;
  value out = like(kind, v.rows, v.cols);
  for (size_t k = 0; k < count(v); ++k) {
    double re = v.type == VD_DOUBLE ? v.re[k] : v.type == VD_INTEGER ? static_cast<double>(v.ints[k]) : v.bools[k];
    if (kind.type == VD_INTEGER) out.ints[k] = to_integer(re, kind.precision);
    else if (kind.type == VD_BOOLEAN) out.bools[k] = re != 0;
    else {
      out.re[k] = re;
      if (kind.complex && v.type == VD_DOUBLE && v.complex) out.im[k] = v.im[k];
    }
  }
  return out;
}

// x resized to rows x cols (not smaller), its entries kept in their places.
value grown(const value &x, const value &kind, int rows, int cols) {
  value g = like(kind, rows, cols);
  value old = converted(x, kind);
  for (int j = 0; j < x.cols; ++j)
    for (int i = 0; i < x.rows; ++i)
      copy_entry(old, static_cast<size_t>(j) * x.rows + i, g, static_cast<size_t>(j) * rows + i);
  return g;
}

} // namespace

bool indexable(const value &v) {
  return v.type == VD_DOUBLE || v.type == VD_INTEGER || v.type == VD_BOOLEAN || v.type == VD_STRINGS;
}

value index_read(const expr &e, const std::string &name, const value &x, const std::vector<const value *> &idx) {
  need_indexable(e, name, x);
  need_one_or_two(e, name, idx.size());
  if (idx.empty()) return x;
  if (idx.size() == 1) {
    size_t n = count(x);
    std::vector<size_t> p = positions(e, name, idx[0], n);
    for (size_t k : p)
      if (k >= n) fail(e, "index " + std::to_string(k + 1) + " out of range: '" + name + "' has " + std::to_string(n) + " element" + (n == 1 ? "" : "s"));
    int m = static_cast<int>(p.size());
    // A vector keeps its direction; else the result has the index's shape (a column
    // for ':' and for a mask).
    int rows = m, cols = 1;
    if (idx[0] && idx[0]->type != VD_BOOLEAN) {
      if (x.rows == 1 && x.cols != 1) rows = 1, cols = m;
      else if (x.cols == 1 && x.rows != 1) rows = m, cols = 1;
      else rows = idx[0]->rows, cols = idx[0]->cols;
    } else if (idx[0] && x.rows == 1) {
      rows = 1, cols = m;
    }
    value out = like(x, rows, cols);
    for (size_t k = 0; k < p.size(); ++k) copy_entry(x, p[k], out, k);
    return out;
  }
  std::vector<size_t> r = positions(e, name, idx[0], static_cast<size_t>(x.rows));
  std::vector<size_t> c = positions(e, name, idx[1], static_cast<size_t>(x.cols));
  for (size_t k : r)
    if (k >= static_cast<size_t>(x.rows))
      fail(e, "row index " + std::to_string(k + 1) + " out of range: '" + name + "' has " + std::to_string(x.rows) + " row" + (x.rows == 1 ? "" : "s"));
  for (size_t k : c)
    if (k >= static_cast<size_t>(x.cols))
      fail(e, "column index " + std::to_string(k + 1) + " out of range: '" + name + "' has " + std::to_string(x.cols) + " column" + (x.cols == 1 ? "" : "s"));
  value out = like(x, static_cast<int>(r.size()), static_cast<int>(c.size()));
  for (size_t j = 0; j < c.size(); ++j)
    for (size_t i = 0; i < r.size(); ++i)
      copy_entry(x, c[j] * static_cast<size_t>(x.rows) + r[i], out, j * r.size() + i);
  return out;
}

void index_assign(const expr &e, const std::string &name, value &x, bool defined,
                  const std::vector<const value *> &idx, const value &v) {
  need_one_or_two(e, name, idx.size());
  if (idx.empty()) fail(e, "an assignment into '" + name + "' needs an index");
  if (!indexable(v)) fail(e, "cannot put " + vdh::kind_name(v) + " into '" + name + "'");
  bool fresh = !defined || (x.type == VD_DOUBLE && count(x) == 0);
  if (!fresh) {
    need_indexable(e, name, x);
    std::string refused = put_refused(x, v);
    if (!refused.empty()) fail(e, "cannot put " + refused + " into '" + name + "', " + vdh::kind_name(x));
  }
  // The kind of the result: the variable's, widened to doubles (or complex) when the
  // value needs it; a fresh variable takes the value's.
  value kind = like(fresh ? v : x, 0, 0);
  if (!fresh && x.type == VD_BOOLEAN && v.type != VD_BOOLEAN) kind = like(vdh::dbl(0), 0, 0);
  if (kind.type == VD_DOUBLE && v.type == VD_DOUBLE && v.complex) kind.complex = true;
  int rows = fresh ? 0 : x.rows, cols = fresh ? 0 : x.cols;
  bool scalar = count(v) == 1;

  std::vector<size_t> places;
  int new_rows = rows, new_cols = cols;
  if (idx.size() == 1) {
    size_t n = static_cast<size_t>(rows) * cols;
    std::vector<size_t> p = positions(e, name, idx[0], idx[0] || n ? n : count(v));
    size_t need = largest(p);
    if (need > n) {
      if (rows > 1 && cols > 1)
        fail(e, "index " + std::to_string(need) + " out of range: '" + name + "' is a " + dims(rows, cols) +
                    " matrix, which one index does not grow");
      check_elements(e, 1, static_cast<double>(need), "assignment into '" + name + "'");
      if (cols == 1 && rows > 1) new_rows = static_cast<int>(need);
      else new_rows = 1, new_cols = static_cast<int>(need);
    }
    if (!scalar && count(v) != p.size())
      fail(e, "assignment into '" + name + "': " + std::to_string(p.size()) + " place" + (p.size() == 1 ? "" : "s") +
                  " for " + std::to_string(count(v)) + " value" + (count(v) == 1 ? "" : "s"));
    places = std::move(p);
    // Column-major positions stay where they are when a vector grows along its length.
  } else {
    // A whole dimension of an empty variable takes the value's extent.
    size_t row_extent = idx[0] || rows ? static_cast<size_t>(rows) : static_cast<size_t>(scalar ? 1 : v.rows);
    size_t col_extent = idx[1] || cols ? static_cast<size_t>(cols) : static_cast<size_t>(scalar ? 1 : v.cols);
    std::vector<size_t> r = positions(e, name, idx[0], row_extent);
    std::vector<size_t> c = positions(e, name, idx[1], col_extent);
    new_rows = std::max<int>(rows, static_cast<int>(std::max(largest(r), idx[0] ? 0 : row_extent)));
    new_cols = std::max<int>(cols, static_cast<int>(std::max(largest(c), idx[1] ? 0 : col_extent)));
    check_elements(e, new_rows, new_cols, "assignment into '" + name + "'");
    bool shaped = static_cast<size_t>(v.rows) == r.size() && static_cast<size_t>(v.cols) == c.size();
    bool vectors = (v.rows == 1 || v.cols == 1) && (r.size() == 1 || c.size() == 1) && count(v) == r.size() * c.size();
    if (!scalar && !shaped && !vectors)
      fail(e, "assignment into '" + name + "': " + dims(static_cast<int>(r.size()), static_cast<int>(c.size())) +
                  " places for a " + dims(v.rows, v.cols) + " value");
    for (size_t j : c)
      for (size_t i : r) places.push_back(j * static_cast<size_t>(new_rows) + i);
  }

  // Every check is done: the variable changes from here on.
  value src = converted(v, kind);
  bool same_kind = !fresh && x.type == kind.type && x.complex == kind.complex;
  bool resized = new_rows != rows || new_cols != cols;
  value out;
  if (same_kind && resized && idx.size() == 1) {
    // A vector growing along its length keeps its entries' positions: its storage
    // grows in place, by the vectors' own doubling, so that appending in a loop
    // (x($+1) = v) costs a constant per entry, not the vector's length.
    out = std::move(x);
    out.rows = new_rows;
    out.cols = new_cols;
    size_t n = static_cast<size_t>(new_rows) * static_cast<size_t>(new_cols);
    switch (out.type) {
    case VD_DOUBLE:
      out.re.resize(n, 0.0);
      if (out.complex) out.im.resize(n, 0.0);
      break;
    case VD_BOOLEAN: out.bools.resize(n, 0); break;
    case VD_INTEGER: out.ints.resize(n, 0); break;
    default: out.strs.resize(n); break;
    }
  } else if (same_kind && !resized) {
    out = std::move(x);
  } else {
    out = grown(fresh ? like(kind, 0, 0) : x, kind, new_rows, new_cols);
  }
  for (size_t k = 0; k < places.size(); ++k) copy_entry(src, scalar ? 0 : k, out, places[k]);
  x = std::move(out);
}

} // namespace vmsh
