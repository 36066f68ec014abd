// The library's common instances, compiled once so that other files can skip them.
#include "lavo/lavo_blas_interface.h"
#include "lavo/lavo_col_matrix.h"
#include "lavo/lavo_compressed.h"
#include "lavo/lavo_dense.h"
#include "lavo/lavo_lu.h"

extern "C" void openblas_set_num_threads(int);

namespace lavo {

namespace {
// The toolbox computes on its caller's thread only. It links OpenBLAS's serial build,
// which starts no worker; in a host that brought a threaded OpenBLAS of its own, the
// setting below keeps the toolbox's calls on the caller's thread all the same.
//
// OpenBLAS gives each call in progress a work buffer (128 MB of address space) from one
// table for the process, made on the first call that needs one and kept for reuse; when
// it cannot be made, OpenBLAS retries without end, the serial build too. So the caller's
// buffer is made at load, while memory is plentiful, rather than at the first solve under
// a memory that may be full by then (inside SuperLU, never to return): a triangular solve
// and a product take one (other builds may keep small sizes on the stack for either), and
// every later call reuses it.
struct single_threaded_blas {
  single_threaded_blas() {
    openblas_set_num_threads(1);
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
