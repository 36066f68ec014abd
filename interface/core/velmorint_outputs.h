// Conversions between the library's points, vectors, tensors and texts and the records
// of command arguments, shared by the query commands.
#ifndef VELMORINT_OUTPUTS_H
#define VELMORINT_OUTPUTS_H

#include <complex>
#include <string>
#include <vector>

#include "core/bgeot_small_vector.h"

namespace bgeot {
class base_tensor;
}

namespace velmorint {

class mexarg_in;
class mexarg_out; // a slot handle, passed by value
class mexargs_out;

/// A point copied from a real array of n rows and one column (n = -1: any number of
/// rows); other shapes get the array conversion's messages.
bgeot::base_node to_base_node(const mexarg_in &in, int n = -1);

/// A tensor as a real array with one dimension per index (at most 4), values in storage
/// order (first index fastest).
void from_tensor(mexarg_out out, const bgeot::base_tensor &t);
/// A list of strings as an n x 1 cell array of strings.
void from_string_container(mexarg_out out, const std::vector<std::string> &strings);

/// The next output: a real matrix of one column per point (rows: the first point's size;
/// 0 x 0 for no point). Points of another size than the first are refused.
void points_to_darray(mexargs_out &out, const std::vector<bgeot::base_node> &pts);
/// The same into a given output.
void points_to_darray(mexarg_out out, const std::vector<bgeot::base_node> &pts);
/// The next output: a real row vector (one-dimensional when the configuration says so).
void vector_to_darray(mexargs_out &out, const std::vector<double> &v);
/// The same, complex.
void vector_to_carray(mexargs_out &out, const std::vector<std::complex<double>> &v);
/// Either of the two, as the vector is.
inline void vector_to_array(mexargs_out &out, const std::vector<double> &v) { vector_to_darray(out, v); }
inline void vector_to_array(mexargs_out &out, const std::vector<std::complex<double>> &v) { vector_to_carray(out, v); }

} // namespace velmorint

#endif
