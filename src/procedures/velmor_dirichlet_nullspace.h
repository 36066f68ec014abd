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

/// Computes, from the m x n constraint matrix H and the m values of R:
/// - an orthonormal basis of the kernel of H, written in the first k columns of G (every
///   other column of G left empty). Its first columns are the unit vectors e_i of the null
///   columns i of H, in increasing order of i; the others come from a modified Gram-Schmidt
///   sweep over the columns of H whose images depend on earlier ones;
/// - U0 (n values, overwritten), a solution of H U0 = R orthogonal to every column of G:
///   the one of least Euclidean norm when the constraints are consistent;
/// and returns k (0 <= k <= n).
///
/// Products, projections and orthogonality use the Hermitian product sum(x_r conj(y_r)),
/// so complex constraints get a basis orthonormal in the usual sense (for real data this is
/// the plain product). Null and dependent columns are decided against the largest modulus
/// nu of H: an image shorter than nu eps 1000 (first pass) or nu eps 10000 (second pass) is
/// null, with eps the machine epsilon.
///
/// G must have n rows and at least n columns (k can reach n); R must have m values and U0
/// n values; otherwise "dimensions mismatch" before anything is written. When
/// ||H U0 - R|| > eps ||U0|| 10000 the level-2 warning "Dirichlet condition not well
/// inverted: residu=" + the residual is printed and the results are returned all the same.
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

/// What dirichlet_nullspace computes, in two steps, so that the kernel of a constraint
/// matrix that does not change is computed once for any number of right-hand sides:
/// compute(H, G) writes the basis of the kernel of H in the first k columns of G and
/// returns k; particular_solution(H, G, R, U0) then gives U0 for R (H and G those of the
/// last compute). The results are those of dirichlet_nullspace.
///
/// When each row and each column of H holds at most one nonzero (nodal constraints), the
/// kernel is spanned by the unit vectors of the null columns, found without any
/// orthogonalisation; selected_columns() lists them in increasing order.
///
/// The same holds when the other columns form a square block whose smallest singular value,
/// by a 1-norm estimate through its sparse LU factors, lies well above the threshold for
/// dependent columns (a boundary mass matrix, say): the sweep would accept every one of
/// them. The particular solution is then the block's solve of R, zero elsewhere.
/// selects_columns() tells whether either case holds.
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
