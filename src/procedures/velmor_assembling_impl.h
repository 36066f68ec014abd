// Bodies of the predefined assembly procedures (velmor_assembling.h, the fourth-order and
// Navier-Stokes headers) and the program they run through, which the procedure headers
// of mechanics and contact build on. Included only by the files that instantiate them.
#ifndef VELMOR_ASSEMBLING_IMPL_H
#define VELMOR_ASSEMBLING_IMPL_H

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/core_error.h"
#include "assembly/velmor_asm_compressed.h"
#include "assembly/velmor_asm_simplex_terms.h"
#include "assembly/velmor_asm_outputs_impl.h"
#include "procedures/velmor_assembling.h"
#include "procedures/velmor_fourth_order.h"
#include "procedures/velmor_Navier_Stokes.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "space/velmor_mesh_im.h"

namespace velmor {

// -------------------------------------------------------- complex parts as storage

template <class C> size_type target_size(const complex_part<C> &p) { return size_type(p.c->size()); }
// The index is checked against the underlying complex array, and one component is returned. An
// element 3+4i reads as 3 with imag false and as 4 with imag true, so one program text serves both
// parts.
template <class C> double target_read(const complex_part<C> &p, size_type i) {
  LAVO_ASSERT_THROW(i < p.c->size(), "out of range");
  const std::complex<double> z = (*p.c)[i];
  return p.imag ? z.imag() : z.real();
}
// The increment is real, and the view decides which component receives it: adding 2 to 3+4i gives
// 5+4i through the real view and 3+6i through the imaginary one. The bounds test is needed because
// the plain index operator need not check.
template <class C> void target_add(complex_part<C> &p, size_type i, double x) {
  LAVO_ASSERT_THROW(i < p.c->size(), "out of range");
  (*p.c)[i] += p.imag ? std::complex<double>(0, x) : std::complex<double>(x, 0);
}
// Matrices: adding (x, 0) or (0, x) changes one part only.
template <class V> void target_add(complex_part<lavo::col_matrix<V>> &p, size_type i, size_type j, double x) {
  p.c->add_at(i, j, p.imag ? std::complex<double>(0, x) : std::complex<double>(x, 0));
}
template <class V> void target_add(complex_part<lavo::row_matrix<V>> &p, size_type i, size_type j, double x) {
  p.c->add_at(i, j, p.imag ? std::complex<double>(0, x) : std::complex<double>(x, 0));
}

namespace asm_detail {

// The element type is taken from what indexing a const array returns, stripped of reference and
// const. The expression is not evaluated, so an empty array is no problem and the array type needs
// no value_type member.
template <class V> struct value_of {
  typedef std::decay_t<decltype(std::declval<const V &>()[0])> type;
};
// This must be constexpr because the builders branch on it with if constexpr: the branch not
// chosen would often fail to compile for the other kind of data. Complex means
// std::complex<double> exactly.
template <class V> constexpr bool is_complex_data() {
  return std::is_same<typename value_of<V>::type, std::complex<double>>::value;
}

/// Real arrays whose values lie one after the other, read through a pointer to the first:
/// std::vector<double> and arrays whose begin() is a pointer to double.
template <class V, class = void> struct contiguous_reals : std::false_type {};
// The void_t argument makes this specialisation drop out for arrays without a const begin(), which
// then fall back to false. The answer permits taking &A[0] and reading the values that follow, so
// it must not be widened to arrays with gaps or strides.
template <class V>
struct contiguous_reals<V, std::void_t<decltype(std::declval<const V &>().begin())>>
    : std::bool_constant<std::is_same<decltype(std::declval<const V &>().begin()), double *>::value ||
                         std::is_same<decltype(std::declval<const V &>().begin()), const double *>::value> {};
// The iterator of std::vector need not be a raw pointer, so the pointer test above cannot be
// relied on for it. Its storage is contiguous by the standard, hence this explicit case.
template <> struct contiguous_reals<std::vector<double>> : std::true_type {};

// Overload resolution prefers this version for std::vector, whose operator[] does not check its
// index. A data array that is too short then raises an error instead of being read past its end.
template <class T> const T &block_read(const std::vector<T> &v, size_type i) {
  LAVO_ASSERT_THROW(i < v.size(), "out of range");
  return v[i];
}
// Other arrays check their own ranges (the interface's arrays raise their internal error).
template <class V> decltype(auto) block_read(const V &v, size_type i) { return v[i]; }

/// Runs one program; the wrappers are owned by the assembly. Run it with run(): a
/// column matrix of wsvectors that holds nothing when it is given (or its real or
/// imaginary part) is assembled in compressed columns, then handed over when the run
/// ends, each column in one sorted fill; the entries are those that adding entry by
/// entry would leave, bit for bit, without a search and an insertion per entry. Small
/// elements (scalar P1) take the same road: filled entry by entry, a short column makes
/// several small allocations, which on a heap already fragmented by the mesh and its
/// spaces cost more than the pattern.
struct program {
  generic_assembly ga;
  explicit program(const char *text) : ga(text) {}
  // Data are numbered by the order of these calls, the first being $1 and the second $2. Swapping
  // two calls, for instance lambda and mu in the elasticity procedures, would compile and assemble
  // the wrong operator.
  template <class V> program &data(const V &v) {
    ga.add_data(new asm_data<V>(v));
    return *this;
  }
  // Outputs are numbered in call order, as the data are. When compressed_for gives a matrix, the
  // assembly writes into that one and m receives nothing until run() hands the result over;
  // otherwise the contributions go straight into m.
  template <class M> program &matrix(M &m) {
    if (asm_compressed_matrix *k = compressed_for(m))
      ga.add_matrix_output(new asm_mat<asm_compressed_matrix>(*k));
    else
      ga.add_matrix_output(new asm_mat<M>(m));
    return *this;
  }
  // Vectors have no compressed stage: contributions reach v during the assembly itself, so an
  // error in the middle of a run can leave part of them there.
  template <class V> program &vector(V &v) {
    ga.add_vector_output(new asm_vec<V>(v));
    return *this;
  }
  /// The integration method, then the spaces as #1, #2, ...
  program &on(const mesh_im &mim, std::initializer_list<const mesh_fem *> mfs) {
    ga.add_mesh_im(mim);
    for (const mesh_fem *mf : mfs) ga.add_mesh_fem(*mf);
    return *this;
  }
  program &term(const nonlinear_elem_term &t) {
    ga.add_nonlinear_term(t);
    return *this;
  }
  // The handover must follow the assembly, since the compressed matrices are complete only then.
  // If assemble() raises, the loop is not reached and the matrices on the compressed road keep the
  // state they had before the run.
  void run(const mesh_region &region) {
    ga.assemble(region);
    for (compressed_target &t : compressed) {
      if (t.real)
        t.k->release_add_to(*t.real);
      else
        t.k->release_add_to(*t.complex, t.imag);
    }
  }

private:
  // One of the two pointers real and complex is set and the other is null; imag matters only with
  // complex. The compressed matrix sits behind a unique_ptr so that its address, already given to
  // the assembly, stays valid when the vector grows and moves its elements.
  struct compressed_target {
    std::unique_ptr<asm_compressed_matrix> k;
    asm_col_ws_matrix *real;
    asm_col_ws_cmatrix *complex;
    bool imag;
  };
  // Another matrix type, or one that holds entries, is written entry by entry.
  template <class M> asm_compressed_matrix *compressed_for(M &) { return nullptr; }
  // These non-template overloads win over the generic one above for the two supported targets. A
  // complex matrix qualifies only through its complex_part view, because the compressed matrix
  // gathers real values and must know which part to add them to.
  asm_compressed_matrix *compressed_for(asm_col_ws_matrix &m) { return compressed_target_of(&m, nullptr, false); }
  asm_compressed_matrix *compressed_for(complex_part<asm_col_ws_cmatrix> &m) {
    return compressed_target_of(nullptr, m.c, m.imag);
  }
  // Exactly one of r and c is non-null, and the triple (r, c, imag) identifies the target. The
  // real and imaginary views of one matrix therefore get separate compressed matrices, while the
  // same view given twice shares one.
  asm_compressed_matrix *compressed_target_of(asm_col_ws_matrix *r, asm_col_ws_cmatrix *c, bool imag) {
    // A matrix given twice (M$1 and M$2) gathers both in one compressed matrix.
    for (compressed_target &t : compressed)
      if (t.real == r && t.complex == c && t.imag == imag) return t.k.get();
    // The count covers the whole complex matrix, not just the part being written. Stored entries
    // left by a real pass thus send a later imaginary pass down the entry-by-entry road, whereas
    // two views registered before a single run, as in helmholtz, can both be compressed.
    if ((r ? r->nnz() : c->nnz()) != 0) return nullptr;
    const size_type nr = r ? r->nrows() : c->nrows(), nc = r ? r->ncols() : c->ncols();
    compressed.push_back(compressed_target{std::make_unique<asm_compressed_matrix>(nr, nc), r, c, imag});
    return compressed.back().k.get();
  }
  std::vector<compressed_target> compressed;
};

/// Runs `shortcut` (one of velmor_asm_simplex_terms.h) on a compressed matrix M, or on a
/// compressed matrix then handed to a real column matrix M that holds nothing (as the
/// program's compressed output is): false, M untouched, when the shortcut declines or M is
/// of another kind.
template <class MAT, class F> bool compressed_shortcut(MAT &M, F &&shortcut) {
  // A matrix that is already compressed is passed on directly, even if it holds entries. For the
  // column matrix below, the result is built aside first.
  if constexpr (std::is_same<MAT, asm_compressed_matrix>::value) {
    return shortcut(M);
  } else if constexpr (std::is_same<MAT, asm_col_ws_matrix>::value) {
    // Only an empty M takes this road, matching the condition used by program. With entries
    // present, the caller continues with its ordinary program, which adds to them.
    if (M.nnz() != 0) return false;
    // The shortcut works on a local K, so M is touched only after it has accepted. A refusal costs
    // this temporary and lets the caller start the general program from an unchanged M.
    asm_compressed_matrix K(M.nrows(), M.ncols());
    if (!shortcut(K)) return false;
    K.release_add_to(M);
    return true;
  } else {
    return false;
  }
}

template <class M> bool is_complex_matrix() {
  return std::is_same<typename std::decay_t<M>::value_type, std::complex<double>>::value;
}

/// The real part of a complex matrix, or the matrix itself.
template <class MAT, class F> void with_real_target(MAT &M, F &&f) {
  // The two branches pass f arguments of different types, so f must be a generic callable. The
  // view is a local object: a program using it has to be built and run inside f, not kept for
  // later.
  if constexpr (std::is_same<typename MAT::value_type, std::complex<double>>::value) {
    complex_part<MAT> re{&M, false};
    f(re);
  } else
    f(M);
}
// Vectors are classified by what indexing returns, unlike matrices, which are classified by their
// value_type member.
template <class VEC> struct vec_is_complex {
  static constexpr bool value = is_complex_data<VEC>();
};
template <class VEC, class F> void with_real_vector(VEC &V, F &&f) {
  if constexpr (vec_is_complex<VEC>::value) {
    complex_part<VEC> re{&V, false};
    f(re);
  } else
    f(V);
}

} // namespace asm_detail

// ------------------------------------------------------------------------- builders

template <class MAT, class VECT>
void asm_matrix_with_data(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                          const mesh_region &region, const char *text, const mesh_fem *mf_extra) {
  // Real or complex arithmetic is decided by the data, not by the matrix. Complex data need a
  // complex M, because the complex builder adds complex values to it; real data with a complex M
  // reach its real part through with_real_target.
  if constexpr (asm_detail::is_complex_data<VECT>()) {
    asm_matrix_with_data_complex(M, mim, mf_u, mf_data, A, region, text, mf_extra);
  } else {
    asm_detail::with_real_target(M, [&](auto &target) {
      asm_detail::program p(text);
      // The text refers to spaces by number, so the order of these calls is part of the meaning:
      // mf_u is #1, mf_data #2 and the optional mf_extra #3. The spaces are added one by one here
      // because the third may be missing.
      p.ga.add_mesh_im(mim);
      p.ga.add_mesh_fem(mf_u);
      p.ga.add_mesh_fem(mf_data);
      if (mf_extra) p.ga.add_mesh_fem(*mf_extra);
      p.data(A).matrix(target);
      p.run(region);
    });
  }
}

template <class VEC, class VECT>
void asm_vector_with_data(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                          const mesh_region &region, const char *text) {
  if constexpr (asm_detail::is_complex_data<VECT>()) {
    asm_vector_with_data_complex(V, mim, mf_u, mf_data, A, region, text);
  } else {
    asm_detail::with_real_vector(V, [&](auto &target) {
      // The temporary program lives until the end of the full expression, so it is still alive
      // throughout run(). Splitting the chain would require a named program object.
      asm_detail::program(text).on(mim, {&mf_u, &mf_data}).data(A).vector(target).run(region);
    });
  }
}

template <class MAT, class VECT>
void asm_matrix_with_data_complex(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &A, const mesh_region &region, const char *text,
                                  const mesh_fem *mf_extra) {
  // Two independent passes are right only for operators linear in A: the real part of the result
  // then depends on the real part of A alone, and likewise for the imaginary part. A squared
  // coefficient needs another treatment, see helmholtz below.
  for (bool imag : {false, true}) {
    const complex_part<const VECT> a{&A, imag};
    complex_part<MAT> m{&M, imag};
    // A new program is built for each pass since its data and output views are fixed when they are
    // registered. If the real pass stored entries in M, the imaginary pass adds to them one at a
    // time.
    asm_detail::program p(text);
    p.ga.add_mesh_im(mim);
    p.ga.add_mesh_fem(mf_u);
    p.ga.add_mesh_fem(mf_data);
    if (mf_extra) p.ga.add_mesh_fem(*mf_extra);
    p.data(a).matrix(m);
    p.run(region);
  }
}

template <class VEC, class VECT>
void asm_vector_with_data_complex(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                  const VECT &A, const mesh_region &region, const char *text) {
  // As for matrices, the first pass changes the real parts and the second the imaginary parts. An
  // error during the second pass leaves the real contributions in V.
  for (bool imag : {false, true}) {
    const complex_part<const VECT> a{&A, imag};
    complex_part<VEC> v{&V, imag};
    asm_detail::program(text).on(mim, {&mf_u, &mf_data}).data(a).vector(v).run(region);
  }
}

// ------------------------------------------------------------------ linear procedures

namespace asm_detail {
/// A program on mim and the given spaces with the matrix output M (real part of a
/// complex M), no data.
template <class MAT>
void matrix_without_data(MAT &M, const char *text, const mesh_im &mim, std::initializer_list<const mesh_fem *> mfs,
                         const mesh_region &region) {
  // The spaces are numbered in the order of the list, so callers choose rows and columns by the
  // order they write there. The lambda takes auto because the target is either M or a view of its
  // real part.
  with_real_target(M, [&](auto &target) {
    program p(text);
    p.ga.add_mesh_im(mim);
    for (const mesh_fem *mf : mfs) p.ga.add_mesh_fem(*mf);
    p.matrix(target);
    p.run(region);
  });
}
} // namespace asm_detail

template <class MAT>
void asm_mass_matrix(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) {
  // A scalar space uses the program on scalar base functions; a larger Qdim needs the one that
  // handles vector base functions. The choice rests on the space alone, whatever the storage of M.
  asm_detail::matrix_without_data(M, mf_u.get_qdim() == 1 ? asm_text::mass : asm_text::mass_vector, mim, {&mf_u},
                                  region);
}

template <class MAT, class VECT>
void asm_mass_matrix_with_coeff(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                const VECT &F, const mesh_region &region) {
  asm_matrix_with_data(M, mim, mf_u, mf_data, F, region,
                       mf_u.get_qdim() == 1 ? asm_text::mass_coeff : asm_text::mass_coeff_vector);
}

template <class MAT>
void asm_mass_matrix_two_fems(MAT &M, const mesh_im &mim, const mesh_fem &mf1, const mesh_fem &mf2,
                              const mesh_region &region) {
  // Both spaces must be scalar for the scalar program. A mixed pair, such as Qdim 1 against Qdim
  // 2, goes to the vector program.
  const bool scalar = mf1.get_qdim() == 1 && mf2.get_qdim() == 1;
  asm_detail::matrix_without_data(M, scalar ? asm_text::mass_two_fems : asm_text::mass_two_fems_vector, mim,
                                  {&mf1, &mf2}, region);
}

template <class MAT, class VECT>
void asm_laplacian(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                   const mesh_region &region) {
  // The check precedes the shortcut as well as the program, so a data space of wrong Qdim raises
  // the same error whichever road would have been taken.
  asm_check::data_qdim_one(mf_data);
  // Degree-one elements on affine simplices with a P0 coefficient skip the program.
  if constexpr (asm_detail::contiguous_reals<VECT>::value) {
    // The length is tested before &A[0] is formed, because an empty array has no first element to
    // point to. Empty data go on to the general program, which handles them as it does for other
    // array types.
    const std::size_t n = std::size_t(A.size());
    if (n && asm_detail::compressed_shortcut(M, [&](asm_compressed_matrix &K) {
          return asm_compressed_affine_stiffness(K, mim, mf_u, &mf_data, &A[0], size_type(n), region);
        }))
      return;
  }
  asm_matrix_with_data(M, mim, mf_u, mf_data, A, region, asm_text::laplacian);
}

template <class MAT, class VECT>
void asm_vector_laplacian(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &A,
                          const mesh_region &region) {
  asm_check::data_qdim_one(mf_data);
  asm_matrix_with_data(M, mim, mf_u, mf_data, A, region, asm_text::vector_laplacian);
}

// A null data space together with a single coefficient equal to 1 asks the stiffness shortcut for
// a constant unit coefficient. When it declines, the general program needs no data at all, so the
// value is not passed on.
template <class MAT>
void asm_laplacian_unit(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) {
  // Degree-one elements on affine simplices skip the program.
  const double one = 1.0;
  if (asm_detail::compressed_shortcut(M, [&](asm_compressed_matrix &K) {
        return asm_compressed_affine_stiffness(K, mim, mf_u, nullptr, &one, 1, region);
      }))
    return;
  asm_detail::matrix_without_data(M, asm_text::laplacian_unit, mim, {&mf_u}, region);
}

template <class MAT>
void asm_vector_laplacian_unit(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_region &region) {
  asm_detail::matrix_without_data(M, asm_text::vector_laplacian_unit, mim, {&mf_u}, region);
}

// Both checks run before the program is built, so a wrong space leaves M as it was. M is handed
// over without a real-part view, which restricts this procedure to real matrices; lambda must stay
// ahead of mu because data are numbered by position.
template <class MAT, class VECT>
void asm_linear_elasticity(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                           const VECT &lambda, const VECT &mu, const mesh_region &region) {
  asm_check::data_qdim_one(mf_data);
  asm_check::qdim_equals_dim(mf_u);
  asm_detail::program(asm_text::linear_elasticity).on(mim, {&mf_u, &mf_data}).data(lambda).data(mu).matrix(M)
      .run(region);
}

template <class MAT, class VECT>
void asm_linear_elasticity_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &lambda,
                                 const VECT &mu, const mesh_region &region) {
  asm_check::qdim_equals_dim(mf_u);
  asm_detail::program(asm_text::linear_elasticity_const).on(mim, {&mf_u}).data(lambda).data(mu).matrix(M).run(region);
}

template <class MAT>
void asm_linear_incompressibility(MAT &B, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                                  const mesh_region &region) {
  // The pressure space is listed first and becomes #1, giving B one row per pressure dof. With 10
  // pressure and 50 velocity dofs B is 10 x 50 here, while asm_stokes takes the transposed shape,
  // 50 x 10.
  asm_check::data_qdim_one(mf_p);
  asm_detail::matrix_without_data(B, asm_text::linear_incompressibility, mim, {&mf_p, &mf_u}, region);
}

template <class MAT, class VECT>
void asm_stokes(MAT &K, MAT &B, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_p,
                const mesh_fem &mf_data, const VECT &viscosity, const mesh_region &region) {
  asm_check::data_qdim_one(mf_data);
  // K and B are two outputs of one program, so the elements are visited once for both. They are
  // numbered by position, K first, and each is judged separately for compression: a K that already
  // holds terms does not prevent an empty B from being compressed.
  asm_detail::program(asm_text::stokes).on(mim, {&mf_u, &mf_p, &mf_data}).data(viscosity).matrix(K).matrix(B)
      .run(region);
}

namespace asm_detail {
// A null mf_data selects the constant-coefficient programs and leaves the data space out of the
// numbering; otherwise it is #2. Both public Helmholtz procedures come here, so a change to the
// choice of program applies to both.
template <class MAT, class VECT>
void helmholtz(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem *mf_data, const VECT &K,
               const mesh_region &region) {
  if constexpr (is_complex_data<VECT>()) {
    // The squared wave number mixes the two parts, so they must be present in the same program.
    // For K = 3+4i the square is -7+24i, whereas separate real and imaginary passes would produce
    // 9 and 16.
    const complex_part<const VECT> kr{&K, false}, ki{&K, true};
    complex_part<MAT> mr{&M, false}, mi{&M, true};
    program p(mf_data ? asm_text::helmholtz_complex : asm_text::helmholtz_complex_const);
    p.ga.add_mesh_im(mim);
    p.ga.add_mesh_fem(mf_u);
    if (mf_data) p.ga.add_mesh_fem(*mf_data);
    // Both parts of M are registered before the run. If M is empty at that moment, each gets its
    // own compressed matrix, and the two are added to M one after the other when the run ends.
    p.data(kr).data(ki).matrix(mr).matrix(mi);
    p.run(region);
  } else {
    with_real_target(M, [&](auto &target) {
      program p(mf_data ? asm_text::helmholtz : asm_text::helmholtz_const);
      p.ga.add_mesh_im(mim);
      p.ga.add_mesh_fem(mf_u);
      if (mf_data) p.ga.add_mesh_fem(*mf_data);
      p.data(K).matrix(target);
      p.run(region);
    });
  }
}
} // namespace asm_detail

template <class MAT, class VECT>
void asm_helmholtz(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &K,
                   const mesh_region &region) {
  asm_detail::helmholtz(M, mim, mf_u, &mf_data, K, region);
}

template <class MAT, class VECT>
void asm_helmholtz_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &K,
                         const mesh_region &region) {
  asm_detail::helmholtz(M, mim, mf_u, nullptr, K, region);
}

template <class VEC, class VECT>
void asm_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &F,
                     const mesh_region &region) {
  // After this check two layouts remain for a vector mf_u, and the choice of text below relies on
  // that. With Qdim 3 for mf_u, a scalar data space holds 3 values of F per dof, while a data
  // space of Qdim 3 counts the components among its own dofs.
  asm_check::source_data(mf_u, mf_data, false);
  const char *text = mf_u.get_qdim() == 1      ? asm_text::source
                     : mf_data.get_qdim() == 1 ? asm_text::source_components
                                               : asm_text::source_field;
  asm_vector_with_data(V, mim, mf_u, mf_data, F, region, text);
}

template <class VEC, class VECT>
void asm_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                           const mesh_region &region) {
  // Scalar polynomial elements on affine simplices skip the program.
  if constexpr (asm_detail::contiguous_reals<VEC>::value && asm_detail::contiguous_reals<VECT>::value) {
    // The shortcut writes into V through a raw pointer, hence the test that V is not empty and the
    // restriction to contiguous reals. It handles a single value only; when it returns false the
    // general program does the whole work.
    if (F.size() == 1 && V.size() != 0 &&
        asm_affine_source_const(&V[0], size_type(V.size()), mim, mf_u, F[0], region))
      return;
  }
  // A constant has no space of its own, but the builder expects two, so mf_u is passed a second
  // time. The same is done in the other constant forms that use the builders.
  asm_vector_with_data(V, mim, mf_u, mf_u, F, region,
                       mf_u.get_qdim() == 1 ? asm_text::source_const : asm_text::source_const_vector);
}

template <class VEC, class VECT>
void asm_normal_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &F,
                            const mesh_region &region) {
  // The argument true only selects the spelling of the error text; the accepted spaces are the
  // same as for asm_source_term.
  asm_check::source_data(mf_u, mf_data, true);
  // The three cases follow asm_source_term, but the data have a further index contracted with the
  // normal. In dimension 2 with a scalar mf_u, F therefore holds 2 values per data dof instead of
  // 1.
  const char *text = mf_u.get_qdim() == 1      ? asm_text::normal_source
                     : mf_data.get_qdim() == 1 ? asm_text::normal_source_components
                                               : asm_text::normal_source_field;
  asm_vector_with_data(V, mim, mf_u, mf_data, F, region, text);
}

template <class VEC, class VECT>
void asm_normal_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                                  const mesh_region &region) {
  asm_vector_with_data(V, mim, mf_u, mf_u, F, region,
                       mf_u.get_qdim() == 1 ? asm_text::normal_source_const : asm_text::normal_source_const_vector);
}

template <class VEC, class VECT>
void asm_normal_component_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                      const VECT &F, const mesh_region &region) {
  asm_vector_with_data(V, mim, mf_u, mf_data, F, region, asm_text::normal_component_r);
}

template <class VEC, class VECT>
void asm_normal_component_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                                            const mesh_region &region) {
  asm_vector_with_data(V, mim, mf_u, mf_u, F, region, asm_text::normal_component_r_const);
}

// With b = 3 the first block compares positions 1 with 3, 2 with 6 and 5 with 7, and the next
// block starts at 9. For b of 0 or 1, or n = 0, nothing is read and the answer is true. The scan
// stops at the first unequal pair, so a short Q raises an error only if the scan gets that far.
template <class VECT> bool is_block_symmetric(const VECT &Q, size_type b, size_type n) {
  for (size_type k = 0; k < n; ++k) {
    const size_type base = k * b * b;
    for (size_type j = 1; j < b; ++j)
      for (size_type i = 0; i < j; ++i)
        // Written so that a NaN makes the pair unequal.
        if (!(asm_detail::block_read(Q, base + j + i * b) == asm_detail::block_read(Q, base + i + j * b)))
          return false;
  }
  return true;
}

template <class MAT, class VECT>
void asm_qu_term(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &Q,
                 const mesh_region &region) {
  asm_check::data_qdim_one(mf_data);
  const size_type q = mf_u.get_qdim();
  // The scalar case is tested first and skips the scan. Otherwise one unsymmetric block is enough
  // to select the general program for the whole matrix, since the symmetrised program would be
  // wrong for that block. The scan precedes the assembly, so an out-of-range error from it leaves
  // M unchanged.
  const char *text = q == 1                                           ? asm_text::qu
                     : is_block_symmetric(Q, q, mf_data.nb_dof()) ? asm_text::qu_symmetric
                                                                      : asm_text::qu_general;
  asm_matrix_with_data(M, mim, mf_u, mf_data, Q, region, text);
}

template <class MAT, class VECT>
void asm_qu_term_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &Q, const mesh_region &region) {
  const size_type q = mf_u.get_qdim();
  // A constant Q is a single q x q block, so one block is scanned where the version with a data
  // space scans one per dof.
  const char *text = q == 1                         ? asm_text::qu_const
                     : is_block_symmetric(Q, q, 1) ? asm_text::qu_const_symmetric
                                                    : asm_text::qu_const_general;
  asm_matrix_with_data(M, mim, mf_u, mf_u, Q, region, text);
}

// ------------------------------------------------------------ Dirichlet constraints

namespace asm_detail {

/// Removes the stored entries H(i, j) with i and j both in `in`.
template <class V> void clear_block(lavo::col_matrix<V> &H, const std::vector<bool> &in) {
  std::vector<size_type> rows;
  for (size_type j = 0; j < H.ncols(); ++j) {
    if (!in[j]) continue;
    rows.clear();
    // Positions are collected first and written afterwards: writing a zero removes the stored
    // entry, which would disturb the traversal of the same column.
    lavo::for_each_stored(H.col(j), [&](size_type i, const auto &) {
      if (i < in.size() && in[i]) rows.push_back(i);
    });
    for (size_type i : rows) H.write(i, j, typename V::value_type(0));
  }
}
// This is the same operation for row storage, with the roles of i and j exchanged. Here the vector
// must cover the rows, and the column indices are the ones tested against its size.
template <class V> void clear_block(lavo::row_matrix<V> &H, const std::vector<bool> &in) {
  std::vector<size_type> cols;
  for (size_type i = 0; i < H.nrows(); ++i) {
    if (!in[i]) continue;
    cols.clear();
    lavo::for_each_stored(H.row(i), [&](size_type j, const auto &) {
      if (j < in.size() && in[j]) cols.push_back(j);
    });
    for (size_type j : cols) H.write(i, j, typename V::value_type(0));
  }
}

/// Removes the entries whose modulus is at most max|H| * factor * eps.
template <class M> void remove_small_entries(M &H, double factor) {
  constexpr bool by_col = lavo::is_col_major_v<M>;
  const size_type nl = by_col ? H.ncols() : H.nrows();
  double mx = 0;
  for (size_type k = 0; k < nl; ++k)
    lavo::for_each_stored(H[k], [&](size_type, const auto &x) { mx = std::max(mx, double(std::abs(x))); });
  // With a largest modulus of 1e6 and a factor of 100, the threshold is about 2.2e-8, epsilon
  // being about 2.2e-16. If the stored entries are all zero, the threshold is 0 and they are
  // removed, because the comparison below includes equality.
  const double threshold = mx * std::numeric_limits<double>::epsilon() * factor;
  std::vector<size_type> hit;
  // A second sweep is necessary because the maximum must be known before an entry can be judged.
  // As in clear_block, the positions are gathered before writing so that removal does not disturb
  // the traversal.
  for (size_type k = 0; k < nl; ++k) {
    hit.clear();
    lavo::for_each_stored(H[k], [&](size_type i, const auto &x) {
      if (std::abs(x) <= threshold) hit.push_back(i);
    });
    for (size_type i : hit) {
      // H[k] is a column or a row depending on the storage, so the inner index i is a row number
      // in the first case and a column number in the second.
      if (by_col)
        H.write(i, k, typename M::value_type(0));
      else
        H.write(k, i, typename M::value_type(0));
    }
  }
}

// For each face of the region, nodes of mf_u are paired with nodes of mf_r that have the same kind
// of dof and the same position. The integrated equation of such a dof is then replaced by the
// pointwise one, h u = r at the node. Nodes without a partner keep their integrated rows.
template <class MAT, class VEC, class VECT>
void dirichlet_simplify(MAT &H, VEC &R, const mesh_fem &mf_u, const mesh_fem &mf_r, const VECT &h_data,
                        const VECT &r_data, const mesh_region &region, int version) {
  typedef typename MAT::value_type T;
  const mesh &m = mf_u.linked_mesh();
  const size_type Q = mf_u.get_qdim();
  for (mesh_region_visitor v(region); !v.finished(); ++v) {
    const size_type cv = v.cv();
    const short_type f = short_type(v.f());
    mf_u.nb_dof();
    mf_r.nb_dof();
    const pfem pf_u = mf_u.element_of_convex(cv), pf_r = mf_r.element_of_convex(cv);
    // Both elements are dereferenced below, so a convex lacking either one raises an error. Faces
    // visited earlier have already been rewritten by then.
    if (!pf_u || !pf_r) asm_check::raise_assembling("attempt to impose a dirichlet condition on a convex with no FEM!");
    if (f >= m.structure_of_convex(cv)->nb_faces()) continue;
    // The index ind_u * Q + q used below supposes that a scalar element is repeated Q times, with
    // the Q dofs of a node following one another. Elements with vector-valued base functions do
    // not have that layout and keep the integrated equations.
    if (pf_u->target_dim() != 1) continue;
    const bgeot::convex_ind_ct &nodes_u = pf_u->node_structure(cv)->ind_points_of_face(f);
    const bgeot::convex_ind_ct &nodes_r = pf_r->node_structure(cv)->ind_points_of_face(f);
    const dof_span dofs_u = mf_u.dofs_of_convex(cv), dofs_r = mf_r.dofs_of_convex(cv);
    const size_type nd_u = mf_u.dof_count_of_convex(cv);
    for (size_type ind_u : nodes_u) {
      const base_node &pu = pf_u->dof_node(cv, ind_u);
      for (size_type ind_r : nodes_r) {
        // Equal positions are not enough: a value and a derivative can share a node, and only dofs
        // of the same kind may be equated.
        if (pf_u->dof_list()[ind_u] != pf_r->dof_list()[ind_r]) continue;
        const base_node &pr = pf_r->dof_node(cv, ind_r);
        double d2 = 0;
        // Nodes may have different numbers of coordinates, and missing ones count as 0. The bound
        // applies to the squared distance, so nodes closer than 1e-7 are taken as the same; the
        // negated test also rejects a NaN distance.
        for (size_type k = 0; k < std::max(pu.size(), pr.size()); ++k) {
          const double a = k < pu.size() ? pu[k] : 0, b = k < pr.size() ? pr[k] : 0;
          d2 += (a - b) * (a - b);
        }
        if (!(d2 < 1.0E-14)) continue;
        for (size_type q = 0; q < Q; ++q) {
          // With Q = 2, component 1 of node 3 is local dof 3 * 2 + 1 = 7.
          const size_type dof_u = dofs_u[ind_u * Q + q];
          // The row is cleared over the dofs of this convex before the block is written, as the
          // block lies among those same columns and would be erased in the opposite order. A dof
          // shared by several faces is cleared and rewritten at each visit, and the other
          // convexes' columns are cleared when their faces are visited.
          if (version & DIRICHLET_BUILD_H)
            for (size_type l = 0; l < nd_u; ++l) H.write(dof_u, dofs_u[l], T(0));
          // No factor Q appears because the caller has required Qdim 1 for mf_r. The same number
          // indexes both h_data and r_data, which is why the caller demands that the two data
          // spaces be one object.
          const size_type dof_r = dofs_r[ind_r];
          if (version & DIRICHLET_BUILD_H)
            for (size_type jj = 0; jj < Q; ++jj)
              H.write(dof_u, dofs_u[ind_u * Q + jj], T(block_read(h_data, (jj * Q + q) + Q * Q * dof_r)));
          if (version & DIRICHLET_BUILD_R) {
            LAVO_ASSERT_THROW(dof_u < R.size(), "out of range");
            // The value is assigned, not added: it replaces the integrated load as well as what R
            // held for this dof before the call. This must match the row of H just replaced, since
            // the nodal equation has a different scale from the integrated one.
            R[dof_u] = block_read(r_data, dof_r * Q + q);
          }
        }
      }
    }
  }
}

} // namespace asm_detail

template <class MAT, class VEC, class VECT>
void asm_dirichlet_constraints(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_mult,
                               const mesh_fem &mf_r, const VECT &r_data, const mesh_region &region, int version) {
  if ((version & DIRICHLET_SIMPLIFY) && (mf_u.is_reduced() || mf_mult.is_reduced() || mf_r.is_reduced())) {
    asm_check::warn_no_simplification();
    version &= ~DIRICHLET_SIMPLIFY;
  }
  // The region and the data space are both checked before either output is assembled, so these
  // errors leave H and R unchanged.
  asm_check::faces_region(region, mim);
  asm_check::data_qdim_one(mf_r);
  // mf_mult is given first and so supplies the rows: one equation per multiplier dof. The
  // right-hand side below is assembled on mf_mult too, which keeps its numbering in step with the
  // rows of H.
  if (version & DIRICHLET_BUILD_H) asm_mass_matrix_two_fems(H, mim, mf_mult, mf_u, region);
  if (version & DIRICHLET_BUILD_R) asm_source_term(R, mim, mf_mult, mf_r, r_data, region);
}

template <class MAT, class VEC, class VECT>
void asm_generalized_dirichlet_constraints(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u,
                                           const mesh_fem &mf_h, const mesh_fem &mf_r, const VECT &h_data,
                                           const VECT &r_data, const mesh_region &region, int version) {
  // A reduced space only loses the nodal simplification: H and R are still built.
  if ((version & DIRICHLET_SIMPLIFY) && (mf_u.is_reduced() || mf_h.is_reduced() || mf_r.is_reduced())) {
    asm_check::warn_no_simplification();
    version &= ~DIRICHLET_SIMPLIFY;
  }
  asm_check::faces_region(region, mim);
  asm_check::data_qdim_one(mf_h);
  asm_check::data_qdim_one(mf_r);
  if (version & DIRICHLET_BUILD_H) {
    // The steps have a fixed order: the integrated term is assembled, the block away from the
    // region is cleared, the load is added, and the simplification comes last because it
    // overwrites rows of both outputs.
    asm_qu_term(H, mim, mf_u, mf_h, h_data, region);
    // Rows and columns of dofs away from the region carry nothing of the condition. H is
    // numbered like mf_u: on a reduced space, the reduced dofs that the region touches.
    const size_type n = mf_u.nb_dof();
    const dal::bit_vector on = mf_u.dofs_on_region(region);
    // With 4 dofs of which 1 and 2 lie on the region, away is true for 0 and 3. Entries (0, 0),
    // (0, 3), (3, 0) and (3, 3) go, while (0, 1) is kept. The clearing also reaches entries that H
    // held before the call.
    std::vector<bool> away(n, false);
    for (size_type i = 0; i < n; ++i) away[i] = !on.is_in(i);
    asm_detail::clear_block(H, away);
  }
  if (version & DIRICHLET_BUILD_R) asm_source_term(R, mim, mf_u, mf_r, r_data, region);
  // The spaces are compared by address: two equal but distinct objects do not qualify, and the
  // integrated equations are then kept.
  if ((version & DIRICHLET_SIMPLIFY) && &mf_r == &mf_h)
    asm_detail::dirichlet_simplify(H, R, mf_u, mf_r, h_data, r_data, region, version);
}

template <class MAT, class VEC, class VECT>
void asm_normal_component_dirichlet(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u,
                                    const mesh_fem &mf_mult, const mesh_fem &mf_r, const VECT &r_data,
                                    const mesh_region &region, int version) {
  asm_check::faces_region(region, mim);
  const size_type N = mf_u.linked_mesh().dim(), Qm = mf_mult.get_qdim(), Qu = mf_u.get_qdim();
  // The multiplier needs one component per normal component of u: with N = 3, a Qu of 3 requires
  // Qm = 1 and a Qu of 6 requires Qm = 2. The required value is put into the message, so the text
  // varies with the spaces.
  if (Qm != Qu / N) {
    std::stringstream s;
    s << "invalid mesh fem for the normal component Dirichlet constraint (Qdim=" << Qu / N << " required)";
    asm_check::raise_assembling(s.str().c_str());
  }
  if (version & DIRICHLET_BUILD_H)
    asm_detail::matrix_without_data(H, Qm == 1 ? asm_text::normal_component_h : asm_text::normal_component_h_vector,
                                    mim, {&mf_u, &mf_mult}, region);
  if (version & DIRICHLET_BUILD_R) {
    // The length of the data tells which quantity was given. With nr = 10, Qm = 1 and N = 2, 10
    // values are normal components used as they are, and 20 values are vectors to be multiplied by
    // the normal.
    const size_type len = size_type(r_data.size()), nr = mf_r.nb_dof();
    if (len == nr * Qm)
      asm_source_term(R, mim, mf_mult, mf_r, r_data, region);
    else if (len == nr * Qm * N)
      asm_normal_source_term(R, mim, mf_mult, mf_r, r_data, region);
    else
      asm_check::raise_assembling("Wrong size of data vector");
  }
  // This lies outside the version tests, so H is filtered even when only R was requested.
  asm_detail::remove_small_entries(H, 100);
}

template <class MAT, class VEC, class VECT>
void asm_normal_derivative_dirichlet(MAT &H, VEC &R, const mesh_im &mim, const mesh_fem &mf_u,
                                     const mesh_fem &mf_mult, const mesh_fem &mf_r, const VECT &r_data,
                                     const mesh_region &region, bool r_is_to_be_derived, int version) {
  asm_check::faces_region(region, mim);
  if (version & DIRICHLET_BUILD_H) {
    const bool scalar = mf_u.get_qdim() == 1 && mf_mult.get_qdim() == 1;
    asm_detail::matrix_without_data(H, scalar ? asm_text::normal_derivative_h : asm_text::normal_derivative_h_vector,
                                    mim, {&mf_mult, &mf_u}, region);
    // The tolerance is ten times that of the normal component version, and the filter runs only
    // when H is built.
    asm_detail::remove_small_entries(H, 1000);
  }
  if (version & DIRICHLET_BUILD_R) {
    asm_check::fourth_order_data_qdim_one(mf_r);
    // A field to be derived has its normal derivative computed by the program from the base
    // functions of mf_r. Otherwise the data already are gradient-like vectors, and the normal
    // source term contracts them with the normal.
    if (r_is_to_be_derived)
      asm_vector_with_data(R, mim, mf_mult, mf_r, r_data, region, asm_text::normal_derivative_r_derived);
    else
      asm_normal_source_term(R, mim, mf_mult, mf_r, r_data, region);
  }
}

// ------------------------------------------------------------------- fourth order

template <class MAT, class VECT>
void asm_bilaplacian(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &a,
                     const mesh_region &region) {
  // The matrix is given to the program directly, without a view of a real part, so the storage
  // must be real. The other matrix procedures of this group follow the same form.
  asm_detail::program(asm_text::bilaplacian).on(mim, {&mf_u, &mf_data}).data(a).matrix(M).run(region);
}

template <class MAT, class VECT>
void asm_bilaplacian_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &a,
                           const mesh_region &region) {
  asm_detail::program(asm_text::bilaplacian_const).on(mim, {&mf_u}).data(a).matrix(M).run(region);
}

template <class MAT, class VECT>
void asm_bilaplacian_kl(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &D,
                        const VECT &nu, const mesh_region &region) {
  // D is the first datum and nu the second; both are described on the same space mf_data.
  asm_detail::program(asm_text::bilaplacian_kl).on(mim, {&mf_u, &mf_data}).data(D).data(nu).matrix(M).run(region);
}

template <class MAT, class VECT>
void asm_bilaplacian_kl_const(MAT &M, const mesh_im &mim, const mesh_fem &mf_u, const VECT &D, const VECT &nu,
                              const mesh_region &region) {
  asm_detail::program(asm_text::bilaplacian_kl_const).on(mim, {&mf_u}).data(D).data(nu).matrix(M).run(region);
}

template <class VEC, class VECT>
void asm_normal_derivative_source_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data,
                                       const VECT &F, const mesh_region &region) {
  asm_check::fourth_order_data_qdim_one(mf_data);
  const size_type nd = mf_data.nb_dof();
  // A data space without dofs gives no layout (rather than a division by zero).
  if (nd == 0) asm_check::raise_fourth_order("invalid rhs vector");
  // The number of values per data dof identifies the layout: 60 values on 20 dofs give 3. The
  // layout function turns this count and mf_u into the index of the matching program text, so its
  // results and the order of the text table must be changed together.
  const size_type k = asm_check::normal_derivative_layout(mf_u, size_type(F.size()) / nd);
  asm_vector_with_data(V, mim, mf_u, mf_data, F, region, asm_text::normal_derivative_source[k]);
}

template <class VEC, class VECT>
void asm_normal_derivative_source_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &F,
                                             const mesh_region &region) {
  // Without a data space the length of F is itself the number of values per dof, so no division is
  // needed and the same layout function applies.
  const size_type k = asm_check::normal_derivative_layout(mf_u, size_type(F.size()));
  asm_vector_with_data(V, mim, mf_u, mf_u, F, region, asm_text::normal_derivative_source_const[k]);
}

template <class VEC, class VECT>
void asm_kl_neumann_term(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const mesh_fem &mf_data, const VECT &MM,
                         const VECT &divM, const mesh_region &region) {
  asm_check::fourth_order_data_qdim_one(mf_data);
  // Both data live on mf_data and are combined in one pass over the region, MM being numbered
  // before divM.
  asm_detail::program(asm_text::kl_neumann).on(mim, {&mf_u, &mf_data}).data(MM).data(divM).vector(V).run(region);
}

template <class VEC, class VECT>
void asm_kl_neumann_term_const(VEC &V, const mesh_im &mim, const mesh_fem &mf_u, const VECT &MM, const VECT &divM,
                               const mesh_region &region) {
  asm_detail::program(asm_text::kl_neumann_const).on(mim, {&mf_u}).data(MM).data(divM).vector(V).run(region);
}

// ------------------------------------------------------------ nonlinear procedures

template <class MAT, class VECT>
void asm_navier_stokes_tangent(MAT &K, const mesh_im &mim, const mesh_fem &mf, const VECT &U,
                               const mesh_region &region) {
  // The check comes before the program is built, so a wrong space leaves K unchanged. K may
  // already contain other terms; it is then filled entry by entry, since compression is reserved
  // for an empty matrix.
  asm_check::navier_stokes_qdim(mf);
  // U serves as data on mf itself, so no separate data space is registered. Data and outputs have
  // separate numbers, $1 and M$1, which is why the output can be given before the data here.
  asm_detail::program(asm_text::navier_stokes_tangent).on(mim, {&mf}).matrix(K).data(U).run(region);
}

template <class VEC, class VECT>
void asm_navier_stokes_rhs(VEC &V, const mesh_im &mim, const mesh_fem &mf, const VECT &U, const mesh_region &region) {
  // The tangent has the same check and the same numbering of mf and U, so one velocity vector can
  // be passed to both procedures. V receives its contributions directly during the run.
  asm_check::navier_stokes_qdim(mf);
  asm_detail::program(asm_text::navier_stokes_rhs).on(mim, {&mf}).vector(V).data(U).run(region);
}

} // namespace velmor

// Explicit instances of the procedures for one set of storages (used inside namespace
// velmor by the instantiating files).
#define VM_ASM_REAL_PROCEDURES(MAT, VEC, DATA)                                                                       \
  template void asm_mass_matrix(MAT &, const mesh_im &, const mesh_fem &, const mesh_region &);                     \
  template void asm_mass_matrix_with_coeff(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &, \
                                           const mesh_region &);                                                     \
  template void asm_mass_matrix_two_fems(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,                 \
                                         const mesh_region &);                                                       \
  template void asm_laplacian(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,              \
                              const mesh_region &);                                                                  \
  template void asm_vector_laplacian(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,       \
                                     const mesh_region &);                                                           \
  template void asm_laplacian_unit(MAT &, const mesh_im &, const mesh_fem &, const mesh_region &);                  \
  template void asm_vector_laplacian_unit(MAT &, const mesh_im &, const mesh_fem &, const mesh_region &);           \
  template void asm_linear_elasticity(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,      \
                                      const DATA &, const mesh_region &);                                            \
  template void asm_linear_elasticity_const(MAT &, const mesh_im &, const mesh_fem &, const DATA &, const DATA &,    \
                                            const mesh_region &);                                                    \
  template void asm_linear_incompressibility(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &,             \
                                             const mesh_region &);                                                   \
  template void asm_stokes(MAT &, MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const mesh_fem &,      \
                           const DATA &, const mesh_region &);                                                       \
  template void asm_matrix_with_data(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,       \
                                     const mesh_region &, const char *, const mesh_fem *);                          \
  template void asm_vector_with_data(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,       \
                                     const mesh_region &, const char *);

// Procedures whose data decide real or complex arithmetic.
#define VM_ASM_DATA_PROCEDURES(MAT, VEC, DATA)                                                                       \
  template void asm_helmholtz(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,              \
                              const mesh_region &);                                                                  \
  template void asm_helmholtz_const(MAT &, const mesh_im &, const mesh_fem &, const DATA &, const mesh_region &);    \
  template void asm_source_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,            \
                                const mesh_region &);                                                                \
  template void asm_source_term_const(VEC &, const mesh_im &, const mesh_fem &, const DATA &, const mesh_region &);  \
  template void asm_normal_source_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,     \
                                       const mesh_region &);                                                         \
  template void asm_normal_source_term_const(VEC &, const mesh_im &, const mesh_fem &, const DATA &,                 \
                                             const mesh_region &);                                                   \
  template void asm_normal_component_source_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &,         \
                                                 const DATA &, const mesh_region &);                                 \
  template void asm_normal_component_source_term_const(VEC &, const mesh_im &, const mesh_fem &, const DATA &,       \
                                                       const mesh_region &);                                         \
  template void asm_qu_term(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,                \
                            const mesh_region &);                                                                    \
  template void asm_qu_term_const(MAT &, const mesh_im &, const mesh_fem &, const DATA &, const mesh_region &);      \
  template bool is_block_symmetric(const DATA &, size_type, size_type);                                              \
  template void asm_dirichlet_constraints(MAT &, VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &,         \
                                          const mesh_fem &, const DATA &, const mesh_region &, int);                 \
  template void asm_generalized_dirichlet_constraints(MAT &, VEC &, const mesh_im &, const mesh_fem &,               \
                                                      const mesh_fem &, const mesh_fem &, const DATA &,              \
                                                      const DATA &, const mesh_region &, int);                       \
  template void asm_normal_component_dirichlet(MAT &, VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &,    \
                                               const mesh_fem &, const DATA &, const mesh_region &, int);            \
  template void asm_normal_derivative_dirichlet(MAT &, VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &,   \
                                                const mesh_fem &, const DATA &, const mesh_region &, bool, int);


// The fourth-order set is kept apart from the data set because its matrix procedures work on real
// storage only. A new procedure declared for this group needs a line here, otherwise files that
// see only its declaration fail at link time.
#define VM_ASM_FOURTH_ORDER_PROCEDURES(MAT, VEC, DATA)                                                               \
  template void asm_bilaplacian(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,            \
                                const mesh_region &);                                                                \
  template void asm_bilaplacian_const(MAT &, const mesh_im &, const mesh_fem &, const DATA &, const mesh_region &);  \
  template void asm_bilaplacian_kl(MAT &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,         \
                                   const DATA &, const mesh_region &);                                               \
  template void asm_bilaplacian_kl_const(MAT &, const mesh_im &, const mesh_fem &, const DATA &, const DATA &,       \
                                         const mesh_region &);                                                       \
  template void asm_normal_derivative_source_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &,        \
                                                  const DATA &, const mesh_region &);                                \
  template void asm_normal_derivative_source_term_const(VEC &, const mesh_im &, const mesh_fem &, const DATA &,      \
                                                        const mesh_region &);                                        \
  template void asm_kl_neumann_term(VEC &, const mesh_im &, const mesh_fem &, const mesh_fem &, const DATA &,        \
                                    const DATA &, const mesh_region &);                                              \
  template void asm_kl_neumann_term_const(VEC &, const mesh_im &, const mesh_fem &, const DATA &, const DATA &,      \
                                          const mesh_region &);

// The residual and the tangent are instantiated together for one set of storages; DATA is the type
// of the velocity U and may differ from VEC, the type of the output.
#define VM_ASM_NAVIER_STOKES_PROCEDURES(MAT, VEC, DATA)                                                              \
  template void asm_navier_stokes_tangent(MAT &, const mesh_im &, const mesh_fem &, const DATA &,                    \
                                          const mesh_region &);                                                      \
  template void asm_navier_stokes_rhs(VEC &, const mesh_im &, const mesh_fem &, const DATA &, const mesh_region &);

#endif
