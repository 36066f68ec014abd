// Elimination of linear constraints H U = R (Dirichlet conditions assembled as constraints):
// every solution is U = U0 + G V with U0 a particular solution and the columns of G a basis
// of the kernel of H.
#ifndef VELMOR_DIRICHLET_NULLSPACE_H
#define VELMOR_DIRICHLET_NULLSPACE_H

#include <complex>
#include <memory>
#include <vector>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"

namespace lavo {
template <typename T> class SuperLU_factor;
}

namespace velmor {

using lavo::size_type;

/// From the m x n constraint matrix H and the m values of R: writes an orthonormal basis of
/// the kernel of H in the first k columns of G (the others left empty), the unit vectors
/// e_i of H's null columns first, in increasing i, then those of a modified Gram-Schmidt
/// sweep over the columns whose images depend on earlier ones; overwrites U0 (n values)
/// with a solution of H U0 = R orthogonal to G, of least norm when the constraints are
/// consistent; returns k (0 <= k <= n). Products are Hermitian, so a complex basis is
/// orthonormal in the usual sense. An image shorter than nu eps 1000 (first pass) or
/// nu eps 10000 (second), nu the largest modulus of H, counts as null.
/// G needs n rows and at least n columns, R m values, U0 n values: "dimensions mismatch"
/// before anything is written otherwise. When ||H U0 - R|| > eps ||U0|| 10000 the level-2
/// warning "Dirichlet condition not well inverted: residu=" + the residual is printed and
/// the results are returned all the same.
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::wsvector<double>> &H,
                              lavo::col_matrix<lavo::wsvector<double>> &G, lavo::tab_ref_with_origin<const double> R,
                              lavo::tab_ref_with_origin<double> U0);
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::wsvector<std::complex<double>>> &H,
                              lavo::col_matrix<lavo::wsvector<std::complex<double>>> &G,
                              lavo::tab_ref_with_origin<const std::complex<double>> R,
                              lavo::tab_ref_with_origin<std::complex<double>> U0);
size_type dirichlet_nullspace(const lavo::csc_matrix_ref<double> &H, lavo::col_matrix<lavo::wsvector<double>> &G,
                              lavo::tab_ref_with_origin<const double> R, lavo::tab_ref_with_origin<double> U0);
size_type dirichlet_nullspace(const lavo::csc_matrix_ref<std::complex<double>> &H,
                              lavo::col_matrix<lavo::wsvector<std::complex<double>>> &G,
                              lavo::tab_ref_with_origin<const std::complex<double>> R,
                              lavo::tab_ref_with_origin<std::complex<double>> U0);
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::rsvector<double>> &H,
                              lavo::col_matrix<lavo::rsvector<double>> &G, lavo::tab_ref_with_origin<const double> R,
                              lavo::tab_ref_with_origin<double> U0);
size_type dirichlet_nullspace(const lavo::col_matrix<lavo::rsvector<std::complex<double>>> &H,
                              lavo::col_matrix<lavo::rsvector<std::complex<double>>> &G,
                              lavo::tab_ref_with_origin<const std::complex<double>> R,
                              lavo::tab_ref_with_origin<std::complex<double>> U0);

/// dirichlet_nullspace in two steps, so that the kernel of a constraint matrix that does
/// not change is computed once for any number of right-hand sides: compute(H, G) writes
/// the basis in G and returns k; particular_solution(H, G, R, U0) gives U0 for R (H and G
/// those of the last compute). The results are dirichlet_nullspace's.
/// Where the sweep would accept every non-null column, it is skipped (selects_columns()
/// true) and the kernel is spanned by the null columns' unit vectors (selected_columns(),
/// increasing): when each row and column of H holds at most one nonzero (nodal() true), or
/// when the other columns form a square block whose smallest singular value, by a 1-norm
/// estimate through its sparse LU factors, lies well above the threshold of dependence (a
/// boundary mass matrix, say), where U0 is the block's solve of R, zero elsewhere.
/// Implemented for H and G of the types of dirichlet_nullspace's last two forms.
template <typename T> class constraint_nullspace {
public:
  template <typename MAT, typename GMAT> size_type compute(const MAT &H, GMAT &G);
  template <typename MAT, typename GMAT>
  void particular_solution(const MAT &H, const GMAT &G, lavo::tab_ref_with_origin<const T> R,
                           lavo::tab_ref_with_origin<T> U0) const;
  bool nodal() const { return nodal_; }
  bool selects_columns() const { return nodal_ || block_ != nullptr; }
  const std::vector<size_type> &selected_columns() const { return selected_; }

private:
  // Accepted images (unit vectors of length m) with their preimages (H times preimage j is
  // image j), and for each row the images that store an entry there.
  std::vector<lavo::wsvector<T>> images_, preimages_;
  std::vector<std::vector<size_type>> rows_;
  size_type k0_ = 0, k_ = 0;
  bool nodal_ = false;
  // Nodal constraints: the kernel columns, and for each constrained column its row and
  // entry.
  std::vector<size_type> selected_;
  struct pivot {
    size_type column, row;
    T value;
  };
  std::vector<pivot> pivots_;
  // The square block: its columns in H and its factors (shared by copies, never changed).
  std::vector<size_type> block_columns_;
  std::shared_ptr<const lavo::SuperLU_factor<T>> block_;

  void append(const lavo::wsvector<T> &a, const lavo::wsvector<T> &f);
  template <typename MAT> bool is_nodal(const MAT &H) const;
  template <typename MAT> bool factor_square_block(const MAT &H, double nu, double eps);
};

} // namespace velmor

#endif
