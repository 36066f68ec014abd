// The sparse gateways' test of their values: the library's own (lavo/lavo_finite_system.h)
// over Vudavo's row-oriented layout, read as the columns of its transpose.
#include "sp_args.h"

#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lavo/lavo_compressed.h"
#include "lavo/lavo_finite_system.h"

namespace {

// The entries of one row: columns 1-based as Vudavo keeps them.
struct row_entries {
  typedef lavo::sparse_tag storage_type;
  const int *cols;
  const double *values;
  int len;
  struct iterator {
    const int *c;
    const double *v;
    lavo::size_type index() const { return lavo::size_type(*c - 1); }
    double value() const { return *v; }
    iterator &operator++() {
      ++c;
      ++v;
      return *this;
    }
    bool operator!=(const iterator &o) const { return c != o.c; }
  };
  iterator begin() const { return {cols, values}; }
  iterator end() const { return {cols + len, values + len}; }
};

// The argument's transpose: its column i is row i of the argument.
struct transposed {
  const sp_sparse_arg &a;
  std::vector<int> start; // start[i]: the position of row i's first entry
  explicit transposed(const sp_sparse_arg &arg) : a(arg), start(size_t(arg.rows) + 1, 0) {
    for (int i = 0; i < a.rows; ++i) start[i + 1] = start[i] + a.row_counts[i];
  }
  lavo::size_type ncols() const { return lavo::size_type(a.rows); }
  row_entries col(lavo::size_type i) const {
    return {a.col_pos + start[i], a.values + start[i], a.row_counts[i]};
  }
};

struct values_view {
  const double *p;
  int n;
  int size() const { return n; }
  double operator[](lavo::size_type i) const { return p[i]; }
};

} // namespace

extern "C" int sp_non_finite_text(const sp_sparse_arg *a, const double *b, int b_len, const char *holder,
                                  const char *matrix, char *text, int room) {
  // Nothing may leave towards C: the only failure is memory (the row starts, the text).
  try {
    lavo::non_finite_entry e;
    if (a && a->nnz > 0) {
      e = lavo::find_non_finite(transposed(*a), values_view{nullptr, 0});
      std::swap(e.row, e.column);
    }
    if (!e.found && b && b_len > 0) e = lavo::find_non_finite(lavo::csc_matrix<double>(), values_view{b, b_len});
    if (!e.found) return 0;
    lavo::non_finite_words words;
    words.holder = holder;
    words.matrix = matrix;
    words.first = 1;
    if (room > 0) std::snprintf(text, size_t(room), "%s", lavo::non_finite_text(e, words).c_str());
    return 1;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
