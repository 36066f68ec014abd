// Declarations of lavo's containers and views, for headers that only name them in
// signatures: their users include this instead of the container headers, which keeps
// the sparse templates out of every file that merely passes a matrix along.
#ifndef LAVO_FWD_H
#define LAVO_FWD_H

#include "lavo/lavo_config.h"

namespace lavo {

template <typename T> class wsvector;
template <typename T> class rsvector;
template <typename V> class col_matrix;
template <typename V> class row_matrix;
template <typename T> class dense_matrix;
template <typename T, typename O> class compressed_ref;
template <typename T, typename O> class compressed_matrix;
class sub_index;

template <typename T> using csc_matrix_ref = compressed_ref<T, col_major>;
template <typename T> using csr_matrix_ref = compressed_ref<T, row_major>;
template <typename T> using csc_matrix = compressed_matrix<T, col_major>;
template <typename T> using csr_matrix = compressed_matrix<T, row_major>;

} // namespace lavo

#endif
