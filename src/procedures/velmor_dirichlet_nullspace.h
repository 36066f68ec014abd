// Elimination of linear constraints H U = R (Dirichlet conditions assembled as constraints):
// every solution is U = U0 + G V with U0 a particular solution and the columns of G a basis
// of the kernel of H.
#ifndef VELMOR_DIRICHLET_NULLSPACE_H
#define VELMOR_DIRICHLET_NULLSPACE_H

#include <complex>

#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"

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

} // namespace velmor

#endif
