// vm_spmat_set: modifies a sparse-matrix object in place: clears or scales entries,
// transposes and conjugates, converts between storages and to complex values, sets
// diagonals, and assigns or adds a block of values. Entry writes need write-optimised
// storage. Every argument is checked before the matrix changes, so a refused call leaves it
// as it was.
#include <complex>
#include <memory>
#include <string>
#include <type_traits>

#include "lavo/lavo_kernels.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/objects/velmorint_spmat_ops.h"
#include "interface/core/velmorint_spmat_util.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

typedef std::complex<double> complex_type;

struct sub_vm_spmat_set : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, sparse_storage &gsp) = 0;
};

typedef sub_command_table<sub_vm_spmat_set> table_type;

// The write-optimised matrix, after clear's refusal of any other storage.
template <typename F> void with_wsc_for_clear(sparse_storage &gsp, F &&f) {
  if (gsp.storage() != sparse_storage::WSC) throw velmorint_bad_arg("cannot not clear a CSC matrix, convert to WSC first");
  if (gsp.is_complex()) f(gsp.cplx_wsc());
  else f(gsp.real_wsc());
}

struct sub_clear : sub_vm_spmat_set {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &gsp) override {
    if (!in.remaining()) {
      with_wsc_for_clear(gsp, [](auto &a) { a.clear(); });
      return;
    }
    const lavo::sub_index I = in.pop().to_sub_index();
    check_sub_index(I, gsp.nrows());
    const lavo::sub_index J = in.remaining() ? in.pop().to_sub_index() : I;
    check_sub_index(J, gsp.ncols());
    with_wsc_for_clear(gsp, [&](auto &a) { lavo::sub_matrix(a, I, J).clear(); });
  }
};

struct sub_scale : sub_vm_spmat_set {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &gsp) override {
    mexarg_in &v = in.pop();
    if (gsp.is_complex() || v.is_complex()) {
      const complex_type s = v.to_scalar_complex();
      gsp.to_wsc();
      gsp.to_complex();
      for (size_type j = 0, n = gsp.ncols(); j < n; ++j) lavo::scale(gsp.cplx_wsc().col(j), s);
    } else {
      const double s = v.to_scalar(-1e300, 1e300);
      gsp.to_wsc();
      for (size_type j = 0, n = gsp.ncols(); j < n; ++j) lavo::scale(gsp.real_wsc().col(j), s);
    }
  }
};

enum class flip { transpose, conjugate, transconj };

// The matrix replaced by its transpose, conjugate or conjugate transpose, in its storage.
template <flip op> struct sub_flip : sub_vm_spmat_set {
  void run(mexargs_in &, mexargs_out &, sparse_storage &gsp) override {
    const int storage = gsp.storage();
    with_matrix(gsp, [&](const auto &a) {
      using T = typename std::decay_t<decltype(a)>::value_type;
      const size_type m = a.nrows(), n = a.ncols();
      const bool swap = op != flip::conjugate;
      lavo::col_matrix<lavo::wsvector<T>> w(swap ? n : m, swap ? m : n);
      for (size_type j = 0; j < n; ++j)
        lavo::for_each_nonzero(a.line(j), [&](size_type i, const T &v) {
          const T x = op == flip::transpose ? v : lavo::conj_of(v);
          if (swap) w.col(i).write_element(j, x);
          else w.col(j).write_element(i, x);
        });
      replace(gsp, w, storage);
    });
  }

  template <typename T> static void replace(sparse_storage &gsp, lavo::col_matrix<lavo::wsvector<T>> &w, int storage) {
    constexpr bool cplx = std::is_same_v<T, complex_type>;
    if (storage == sparse_storage::CSC) {
      lavo::csc_matrix<T> c;
      c.init_from(w);
      if constexpr (cplx) gsp.take_complex_csc(c);
      else gsp.take_real_csc(c);
    } else {
      if constexpr (cplx) gsp.take_complex_wsc(w);
      else gsp.take_real_wsc(w);
    }
  }
};

template <void (sparse_storage::*F)()> struct sub_convert : sub_vm_spmat_set {
  void run(mexargs_in &, mexargs_out &, sparse_storage &gsp) override { (gsp.*F)(); }
};

struct sub_diag : sub_vm_spmat_set {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &gsp) override { set_spmat_diagonals(in, gsp, false); }
};

// A separate write-optimised copy of a write-optimised matrix.
psparse_storage wsc_copy(sparse_storage &gsp) {
  auto copy = std::make_shared<sparse_storage>();
  if (gsp.is_complex()) {
    sparse_storage::t_wscmat_c w(gsp.cplx_wsc());
    copy->take_complex_wsc(w);
  } else {
    sparse_storage::t_wscmat_r w(gsp.real_wsc());
    copy->take_real_wsc(w);
  }
  return copy;
}

// Writes a |I| x |J| block V into the matrix: "assign" replaces the block (for a row or
// column named several times, its last position decides), "add" adds every entry of V at
// its place (repeated positions add up). An entry whose new value is zero is removed.
template <bool adding> struct sub_block : sub_vm_spmat_set {
  void run(mexargs_in &in, mexargs_out &, sparse_storage &gsp) override {
    const lavo::sub_index I = in.pop().to_sub_index();
    check_sub_index(I, gsp.nrows());
    const lavo::sub_index J = in.pop().to_sub_index();
    check_sub_index(J, gsp.ncols());
    if (gsp.storage() != sparse_storage::WSC)
      throw velmorint_bad_arg("cannot write to a CSC matrix (would be too inefficient). Use to_wsc first");
    mexarg_in &v = in.pop();
    const bool cplx = gsp.is_complex() || v.is_complex();
    if (v.arg->storage.type == VMI_SPARSE || v.is_gsparse()) {
      psparse_storage V = v.to_sparse();
      // The matrix written into its own block: read from a copy, or the block's clearing
      // and writing would change what is still to be read.
      if (V.get() == &gsp) V = wsc_copy(gsp);
      LAVO_ASSERT_THROW(V->nrows() == I.size() && V->ncols() == J.size(), "dimensions mismatch");
      if (cplx) gsp.to_complex();
      with_matrix(*V, [&](const auto &b) {
        if (cplx) write(gsp.cplx_wsc(), I, J, b);
        else if constexpr (std::is_same_v<typename std::decay_t<decltype(b)>::value_type, double>)
          write(gsp.real_wsc(), I, J, b);
      });
    } else if (cplx) {
      const carray d = v.to_carray(int(I.size()), int(J.size()));
      gsp.to_complex();
      write(gsp.cplx_wsc(), I, J, dense_block<complex_type>(d));
    } else {
      const darray d = v.to_darray(int(I.size()), int(J.size()));
      write(gsp.real_wsc(), I, J, dense_block<double>(d));
    }
  }

  // A dense |I| x |J| array read column by column, like a sparse block's lines.
  template <typename T> struct dense_block {
    const garray<T> &a;
    explicit dense_block(const garray<T> &x) : a(x) {}
    lavo::tab_ref_with_origin<const T> line(size_type q) const {
      const size_type m = a.getm();
      return lavo::tab_ref_with_origin<const T>(a.begin() + size_t(q) * m, m, &a);
    }
  };

  template <typename T, typename B>
  static void write(lavo::col_matrix<lavo::wsvector<T>> &w, const lavo::sub_index &I, const lavo::sub_index &J,
                    const B &b) {
    if (!adding) lavo::sub_matrix(w, I, J).clear();
    for (size_type q = 0, nq = J.size(); q < nq; ++q) {
      const size_type j = J.index(q);
      if (!adding && J.rindex(j) != q) continue; // a later position of this column decides
      auto &col = w.col(j);
      lavo::for_each_nonzero(b.line(q), [&](size_type p, const auto &x) {
        const size_type i = I.index(p);
        if (adding) col.add_element(i, T(x));
        else if (I.rindex(i) == p) col.write_element(i, T(x));
      });
    }
  }
};

void fill_table(table_type::map_type &m) {
  table_type::add<sub_clear>(m, "clear", 0, 2, 0, 0, "[I] [J] -> -");
  table_type::add<sub_scale>(m, "scale", 1, 1, 0, 0, "S -> -");
  table_type::add<sub_flip<flip::transpose>>(m, "transpose", 0, 0, 0, 0, "- -> -");
  table_type::add<sub_flip<flip::conjugate>>(m, "conjugate", 0, 0, 0, 0, "- -> -");
  table_type::add<sub_flip<flip::transconj>>(m, "transconj", 0, 0, 0, 0, "- -> -");
  table_type::add<sub_convert<&sparse_storage::to_csc>>(m, "to_csc", 0, 0, 0, 0, "- -> -");
  table_type::add<sub_convert<&sparse_storage::to_wsc>>(m, "to_wsc", 0, 0, 0, 0, "- -> -");
  table_type::add<sub_convert<&sparse_storage::to_complex>>(m, "to_complex", 0, 0, 0, 0, "- -> -");
  table_type::add<sub_diag>(m, "diag", 1, 2, 0, 0, "D [E] -> -");
  table_type::add<sub_block<false>>(m, "assign", 3, 3, 0, 0, "I J V -> -");
  table_type::add<sub_block<true>>(m, "add", 3, 3, 0, 0, "I J V -> -");
}
const table_listing listed("vm_spmat_set", "", list_of<table_type, fill_table>);

} // namespace

void vm_spmat_set(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  if (in.narg() < 2) throw velmorint_bad_arg("Wrong number of input arguments");
  velmorint_gsparse *gs = in.pop().to_velmorint_gsparse();
  const std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, gs->storage());
}

} // namespace velmorint
