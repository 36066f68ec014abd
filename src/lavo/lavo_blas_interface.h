// The BLAS routines lavo calls on whole dense arrays, with overloads for
// double and complex double. Declared here (Fortran symbols of the linked
// BLAS) so that no vendor header is pulled into every translation unit.
#ifndef LAVO_BLAS_INTERFACE_H
#define LAVO_BLAS_INTERFACE_H

#include <complex>

extern "C" {
// Fortran takes every argument by address, scalars included, which is why the wrappers below
// receive their sizes by value and keep a local increment to point at.
void daxpy_(const int *n, const double *a, const double *x, const int *incx, double *y, const int *incy);
void zaxpy_(const int *n, const std::complex<double> *a, const std::complex<double> *x, const int *incx,
            std::complex<double> *y, const int *incy);
double ddot_(const int *n, const double *x, const int *incx, const double *y, const int *incy);
// The complex dot products go through the C interface: how a Fortran function returns a complex
// value differs between compilers, whereas here the result is written through the last pointer.
// Sizes and increments go by value in these two.
void cblas_zdotu_sub(int n, const void *x, int incx, const void *y, int incy, void *dotu);
void cblas_zdotc_sub(int n, const void *x, int incx, const void *y, int incy, void *dotc);
double dnrm2_(const int *n, const double *x, const int *incx);
double dznrm2_(const int *n, const std::complex<double> *x, const int *incx);
void dgemv_(const char *trans, const int *m, const int *n, const double *alpha, const double *a,
            const int *lda, const double *x, const int *incx, const double *beta, double *y,
            const int *incy);
void zgemv_(const char *trans, const int *m, const int *n, const std::complex<double> *alpha,
            const std::complex<double> *a, const int *lda, const std::complex<double> *x,
            const int *incx, const std::complex<double> *beta, std::complex<double> *y,
            const int *incy);
void dgemm_(const char *ta, const char *tb, const int *m, const int *n, const int *k,
            const double *alpha, const double *a, const int *lda, const double *b, const int *ldb,
            const double *beta, double *c, const int *ldc);
void zgemm_(const char *ta, const char *tb, const int *m, const int *n, const int *k,
            const std::complex<double> *alpha, const std::complex<double> *a, const int *lda,
            const std::complex<double> *b, const int *ldb, const std::complex<double> *beta,
            std::complex<double> *c, const int *ldc);
void dtrsv_(const char *uplo, const char *trans, const char *diag, const int *n, const double *a,
            const int *lda, double *x, const int *incx);
void ztrsv_(const char *uplo, const char *trans, const char *diag, const int *n,
            const std::complex<double> *a, const int *lda, std::complex<double> *x, const int *incx);
}

namespace lavo {
namespace blas {

// Adds a times x to y in place. The increment of one means that both arrays are contiguous, as in
// all the wrappers here.
inline void axpy(int n, double a, const double *x, double *y) {
  const int one = 1;
  daxpy_(&n, &a, x, &one, y, &one);
}
inline void axpy(int n, std::complex<double> a, const std::complex<double> *x, std::complex<double> *y) {
  const int one = 1;
  zaxpy_(&n, &a, x, &one, y, &one);
}
inline double dotu(int n, const double *x, const double *y) {
  const int one = 1;
  return ddot_(&n, x, &one, y, &one);
}
/// Unconjugated complex dot product.
inline std::complex<double> dotu(int n, const std::complex<double> *x, const std::complex<double> *y) {
  // Nothing is conjugated, so the product of the one-entry vector (i) with itself is -1, where
  // dotc gives 1.
  std::complex<double> r;
  cblas_zdotu_sub(n, x, 1, y, 1, &r);
  return r;
}
/// Sum of x[i] * y[i] with x conjugated (the plain dot product for real data).
inline double dotc(int n, const double *x, const double *y) { return dotu(n, x, y); }
// The conjugate falls on the first argument, so the order matters: x = (i), y = (1) gives -i, and
// swapping them gives i.
inline std::complex<double> dotc(int n, const std::complex<double> *x, const std::complex<double> *y) {
  std::complex<double> r;
  cblas_zdotc_sub(n, x, 1, y, 1, &r);
  return r;
}
inline double nrm2(int n, const double *x) {
  const int one = 1;
  return dnrm2_(&n, x, &one);
}
// The norm of complex data is real, hence the double result: the single entry 3 + 4i gives 5.
inline double nrm2(int n, const std::complex<double> *x) {
  const int one = 1;
  return dznrm2_(&n, x, &one);
}
// Computes y = alpha op(A) x + beta y, with A stored by columns, lda entries apart. m and n
// describe A as stored, whatever t is: for a 2 x 3 array, 'N' reads 3 entries of x and writes 2 of
// y, and 'T' reads 2 and writes 3. y must not overlap a or x.
inline void gemv(char t, int m, int n, double alpha, const double *a, int lda, const double *x,
                 double beta, double *y) {
  const int one = 1;
  dgemv_(&t, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one);
}
// For complex data 'T' transposes only, while 'C' also conjugates.
inline void gemv(char t, int m, int n, std::complex<double> alpha, const std::complex<double> *a,
                 int lda, const std::complex<double> *x, std::complex<double> beta,
                 std::complex<double> *y) {
  const int one = 1;
  zgemv_(&t, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one);
}
// Here m and n are the sizes of the result c and k is the inner size, all taken after the
// transpositions, unlike in gemv. With ta = 'T', a is stored as k x m, so lda must be at least k.
// c must not overlap a or b.
inline void gemm(char ta, char tb, int m, int n, int k, double alpha, const double *a, int lda,
                 const double *b, int ldb, double beta, double *c, int ldc) {
  dgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}
inline void gemm(char ta, char tb, int m, int n, int k, std::complex<double> alpha,
                 const std::complex<double> *a, int lda, const std::complex<double> *b, int ldb,
                 std::complex<double> beta, std::complex<double> *c, int ldc) {
  zgemm_(&ta, &tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}
// Solves op(A) x = b in place: x holds b on entry and the solution on return. Only the triangle
// named by uplo is read, and with diag = 'U' the diagonal is taken as ones without being read. No
// test for a zero pivot is made, so the caller must rule one out.
inline void trsv(char uplo, char trans, char diag, int n, const double *a, int lda, double *x) {
  const int one = 1;
  dtrsv_(&uplo, &trans, &diag, &n, a, &lda, x, &one);
}
// With trans = 'C' the solve uses the conjugate transpose, so one stored lower factor L serves for
// both L and its adjoint.
inline void trsv(char uplo, char trans, char diag, int n, const std::complex<double> *a, int lda,
                 std::complex<double> *x) {
  const int one = 1;
  ztrsv_(&uplo, &trans, &diag, &n, a, &lda, x, &one);
}

} // namespace blas
} // namespace lavo

#endif
