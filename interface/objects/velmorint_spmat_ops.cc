/*
 * Multiplies the matrix of a sparse-matrix object, or its transpose, by a vector, with one
 * template serving real and complex vectors.
 */
#include "interface/objects/velmorint_spmat_ops.h"

#include <type_traits>

#include "lavo/lavo_mult.h"

namespace velmorint {

namespace {

template <typename VX, typename VY> void mult_any(sparse_storage &s, const VX &x, VY &y, bool transposed) {
  with_matrix(s, [&](const auto &a) {
    using T = typename std::decay_t<decltype(a)>::value_type;
    // with_matrix instantiates this body for real and complex matrices alike, so the unusable
    // pairing is cut at compile time; a real matrix with complex y still reaches the product.
    if constexpr (!std::is_same_v<T, typename VY::value_type> && std::is_same_v<typename VY::value_type, double>) {
      (void)a;
      VELMORINT_INTERNAL_ERROR; // a complex product cannot land in real values
    } else if (transposed) {
      lavo::mult(lavo::conjugated(a), x, y);
    } else {
      lavo::mult(a, x, y);
    }
  });
}

} // namespace

void gsparse_mult(sparse_storage &s, const darray &x, darray &y, bool transposed) { mult_any(s, x, y, transposed); }
void gsparse_mult(sparse_storage &s, const carray &x, carray &y, bool transposed) { mult_any(s, x, y, transposed); }

} // namespace velmorint
