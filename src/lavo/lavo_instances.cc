// The library's common instances, compiled once so that other files can skip them.
#include "lavo/lavo_blas_interface.h"
#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "lavo/lavo_lu.h"

extern "C" void openblas_set_num_threads(int);
// OpenBLAS's own handler for fork() in its threaded builds (weak: absent from the serial
// one): stops and joins the worker threads, whose buffers go back to the table.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace lavo {

namespace {
// The toolbox computes on its caller's thread only. BLAS worker threads would
// also cost more to wake than the small products of the library gain from them.
//
// OpenBLAS gives each call in progress a work buffer (128 MB of address space) from one
// table for the process, made on the first call that needs one and kept for reuse; when
// it cannot be made, OpenBLAS retries without end. Its threaded build starts a worker per
// core beyond the first when it loads, and each takes a buffer of the table when it starts,
// whenever that is: after the caller's buffer was made and given back, a late worker takes
// that one, and the caller's next call makes another, maybe under a full memory (inside
// SuperLU, never to return). So the workers, idle at one thread, are stopped first (their
// buffers stay in the table), then the caller's buffer is made while memory is plentiful:
// a triangular solve and a product take one (other builds may keep small sizes on the
// stack for either), and every later call reuses it.
struct single_threaded_blas {
  single_threaded_blas() {
    openblas_set_num_threads(1);
    if (blas_thread_shutdown_) blas_thread_shutdown_();
    const int one = 1;
    const double a = 1.0, zero = 0.0;
    double x = 1.0, c = 0.0;
    dtrsv_("L", "N", "N", &one, &a, &one, &x, &one);
    dgemm_("N", "N", &one, &one, &one, &a, &a, &one, &a, &one, &zero, &c, &one);
  }
} const single_threaded_blas_at_load;
} // namespace

template class ws_map<double>;
template class ws_map<std::complex<double>>;
template class wsvector<double>;
template class wsvector<std::complex<double>>;
template class rsvector<double>;
template class rsvector<std::complex<double>>;
template class dense_matrix<double>;
template class dense_matrix<std::complex<double>>;
template class col_matrix<wsvector<double>>;
template class col_matrix<wsvector<std::complex<double>>>;
template class col_matrix<rsvector<double>>;
template class col_matrix<rsvector<std::complex<double>>>;
template class row_matrix<rsvector<double>>;
template class row_matrix<rsvector<std::complex<double>>>;
template class row_matrix<wsvector<double>>;
template class row_matrix<wsvector<std::complex<double>>>;
template class compressed_matrix<double, col_major>;
template class compressed_matrix<std::complex<double>, col_major>;
template class compressed_matrix<double, row_major>;
template class compressed_matrix<std::complex<double>, row_major>;

template lu_status lu_factor_dense<double>(dense_matrix<double> &, pivot_vector &);
template lu_status lu_factor_dense<std::complex<double>>(dense_matrix<std::complex<double>> &, pivot_vector &);
template double dense_determinant<double>(const dense_matrix<double> &);
template double dense_inverse<double>(dense_matrix<double> &);

} // namespace lavo
