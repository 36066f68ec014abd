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
  std::vector<size_t> d;
  if (vdh::hypermat_dims(*index, d)) {  // an array of indices or a mask (G(G > 0)): its entries
    const value entries = flat_entries(*index);
    return positions(e, name, &entries, n);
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

using vdh::dims_text;

void need_index_count(const expr &e, const std::string &name, const std::vector<size_t> &d, size_t n) {
  if (n != 1 && n != d.size())
    fail(e, "'" + name + "' is a " + dims_text(d) + " array: it takes one index or " + std::to_string(d.size()) +
                ", " + std::to_string(n) + " given");
}

// The column-major places of the entries that one index per dimension names in an array
// of dimensions d, first index fastest; `extent` takes the number of each index's positions.
std::vector<size_t> array_places(const expr &e, const std::string &name, const std::vector<size_t> &d,
                                 const std::vector<const value *> &idx, std::vector<size_t> &extent,
                                 const char *after = "") {
  std::vector<std::vector<size_t>> p(d.size());
  double total = 1;
  extent.assign(d.size(), 0);
  for (size_t k = 0; k < d.size(); ++k) {
    p[k] = positions(e, name, idx[k], d[k]);
    for (size_t x : p[k])
      if (x >= d[k])
        fail(e, "index " + std::to_string(x + 1) + " of dimension " + std::to_string(k + 1) + " out of range: '" +
                    name + "' is a " + dims_text(d) + " array" + after);
    extent[k] = p[k].size();
    total *= static_cast<double>(extent[k]);
  }
  check_elements(e, 1, total, "index into '" + name + "'");
  std::vector<size_t> stride(d.size(), 1), at(d.size(), 0), places;
  for (size_t k = 1; k < d.size(); ++k) stride[k] = stride[k - 1] * d[k - 1];
  if (total == 0) return places;
  places.reserve(static_cast<size_t>(total));
  for (;;) {
    size_t offset = 0;
    for (size_t k = 0; k < d.size(); ++k) offset += p[k][at[k]] * stride[k];
    places.push_back(offset);
    size_t k = 0;
    while (k < d.size() && ++at[k] == extent[k]) at[k++] = 0;
    if (k == d.size()) return places;
  }
}

// x(index) for one index into the entries of x, in column order. A vector (rows or cols
// 1) keeps its direction; any other shape (0, 0 for an N-d array) gives the result the
// index's shape, a column for ':', for a mask and for an N-d array of indices.
value linear_read(const expr &e, const std::string &name, const value &x, int rows_of_x, int cols_of_x,
                  const value *index) {
  size_t n = count(x);
  std::vector<size_t> p = positions(e, name, index, n);
  for (size_t k : p)
    if (k >= n) fail(e, "index " + std::to_string(k + 1) + " out of range: '" + name + "' has " + std::to_string(n) + " element" + (n == 1 ? "" : "s"));
  int m = static_cast<int>(p.size());
  int rows = m, cols = 1;
  if (index && index->type != VD_BOOLEAN && index->type != VD_MLIST) {
    if (rows_of_x == 1 && cols_of_x != 1) rows = 1, cols = m;
    else if (cols_of_x == 1 && rows_of_x != 1) rows = m, cols = 1;
    else rows = index->rows, cols = index->cols;
  } else if (index && rows_of_x == 1) {
    rows = 1, cols = m;
  }
  value out = like(x, rows, cols);
  for (size_t k = 0; k < p.size(); ++k) copy_entry(x, p[k], out, k);
  return out;
}

value array_read(const expr &e, const std::string &name, const value &x, const std::vector<size_t> &d,
                 const std::vector<const value *> &idx) {
  if (idx.empty()) return x;
  need_index_count(e, name, d, idx.size());
  const value &entries = x.items[2];
  if (idx.size() == 1) return linear_read(e, name, entries, 0, 0, idx[0]);
  std::vector<size_t> extent;
  std::vector<size_t> places = array_places(e, name, d, idx, extent);
  value out = like(entries, static_cast<int>(places.size()), 1);
  for (size_t k = 0; k < places.size(); ++k) copy_entry(entries, places[k], out, k);
  while (extent.size() > 2 && extent.back() == 1) extent.pop_back();
  if (extent.size() > 2) return vdh::hypermat(extent, std::move(out));
  out.rows = static_cast<int>(extent[0]);
  out.cols = extent.size() > 1 ? static_cast<int>(extent[1]) : 1;
  return out;
}

// The kind a matrix x takes when v goes into it: x's, widened to doubles (or complex)
// when v needs it; a fresh variable takes v's.
value kind_after(const value &x, bool fresh, const value &v) {
  value kind = like(fresh ? v : x, 0, 0);
  if (!fresh && x.type == VD_BOOLEAN && v.type != VD_BOOLEAN) kind = like(vdh::dbl(0), 0, 0);
  if (kind.type == VD_DOUBLE && v.type == VD_DOUBLE && v.complex) kind.complex = true;
  return kind;
}

// The extents above 1 of dimensions d, in their order.
std::vector<size_t> beyond_one(const std::vector<size_t> &d) {
  std::vector<size_t> kept;
  for (size_t x : d)
    if (x != 1) kept.push_back(x);
  return kept;
}

// Dimensions d without their trailing extents of 1, two at least.
std::vector<size_t> trimmed(std::vector<size_t> d) {
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

// G(idx...) = v into an N-d array of dimensions d, in place; its dimensions stay.
void array_assign(const expr &e, const std::string &name, value &x, const std::vector<size_t> &d,
                  const std::vector<const value *> &idx, const value &given) {
  if (idx.empty()) fail(e, "an assignment into '" + name + "' needs an index");
  need_index_count(e, name, d, idx.size());
  std::vector<size_t> vd;
  const value &v = vdh::hypermat_dims(given, vd) ? given.items[2] : given;
  const value &entries = x.items[2];
  std::string refused = put_refused(entries, v);
  if (!refused.empty())
    fail(e, "cannot put " + refused + " into the entries of '" + name + "', " + vdh::kind_name(entries));
  std::vector<size_t> places, extent;
  if (idx.size() == 1) {
    places = positions(e, name, idx[0], count(entries));
    for (size_t k : places)
      if (k >= count(entries))
        fail(e, "index " + std::to_string(k + 1) + " out of range: '" + name + "' is a " + dims_text(d) +
                    " array, which an assignment does not grow");
  } else {
    places = array_places(e, name, d, idx, extent, ", which an assignment does not grow");
  }
  const bool scalar = count(v) == 1;
  if (!scalar && count(v) != places.size())
    fail(e, "assignment into '" + name + "': " + std::to_string(places.size()) + " place" + (places.size() == 1 ? "" : "s") +
                " for " + std::to_string(count(v)) + " value" + (count(v) == 1 ? "" : "s"));
  // One index per dimension: the value has the places' shape, its dimensions of extent 1
  // aside (a vector into a vector of places in any direction); nothing into no place is
  // no change.
  if (!scalar && !extent.empty() && !places.empty()) {
    if (vd.empty()) vd = {static_cast<size_t>(given.rows), static_cast<size_t>(given.cols)};
    if (beyond_one(extent) != beyond_one(vd))
      fail(e, "assignment into '" + name + "': " + dims_text(trimmed(extent)) + " places for a " +
                  dims_text(trimmed(vd)) + " value");
  }
  // Every check is done: the variable changes from here on.
  value kind = kind_after(entries, false, v);
  value src = converted(v, kind);
  if (kind.type != entries.type || kind.complex != entries.complex) x = vdh::hypermat(d, converted(entries, kind));
  value &into = x.items[2];  // the array's own entries, written in place
  for (size_t k = 0; k < places.size(); ++k) copy_entry(src, scalar ? 0 : k, into, places[k]);
}

} // namespace

bool indexable(const value &v) {
  std::vector<size_t> d;
  return v.type == VD_DOUBLE || v.type == VD_INTEGER || v.type == VD_BOOLEAN || v.type == VD_STRINGS ||
         vdh::hypermat_dims(v, d);
}

double last_index(const value &x, size_t k, size_t n) {
  std::vector<size_t> d;
  if (vdh::hypermat_dims(x, d)) {
    if (n == 1) return static_cast<double>(count(x.items[2]));
    return k < d.size() ? static_cast<double>(d[k]) : 1.0;
  }
  return n == 1 ? static_cast<double>(count(x)) : k == 0 ? x.rows : x.cols;
}

value index_read(const expr &e, const std::string &name, const value &x, const std::vector<const value *> &idx) {
  need_indexable(e, name, x);
  std::vector<size_t> d;
  if (vdh::hypermat_dims(x, d)) return array_read(e, name, x, d, idx);
  need_one_or_two(e, name, idx.size());
  if (idx.empty()) return x;
  if (idx.size() == 1) return linear_read(e, name, x, x.rows, x.cols, idx[0]);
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
  std::vector<size_t> d;
  if (defined && vdh::hypermat_dims(x, d)) return array_assign(e, name, x, d, idx, v);
  need_one_or_two(e, name, idx.size());
  if (idx.empty()) fail(e, "an assignment into '" + name + "' needs an index");
  if (!indexable(v) || vdh::hypermat_dims(v, d))
    fail(e, "cannot put " + (d.empty() ? vdh::kind_name(v) : "a " + dims_text(d) + " array") + " into '" + name + "'");
  bool fresh = !defined || (x.type == VD_DOUBLE && count(x) == 0);
  if (!fresh) {
    need_indexable(e, name, x);
    std::string refused = put_refused(x, v);
    if (!refused.empty()) fail(e, "cannot put " + refused + " into '" + name + "', " + vdh::kind_name(x));
  }
  value kind = kind_after(x, fresh, v);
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
