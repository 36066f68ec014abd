// The assembly language seen from the interface: its arrays as data and outputs, the
// factory of output arrays of the generic assembly sub-commands, and the hand-out of
// what the factories made as command outputs.
#ifndef VELMORINT_ASM_H
#define VELMORINT_ASM_H

#include <utility>

#include "assembly/velmor_asm_outputs.h"
#include "core/core_error.h"
#include "interface/core/velmorint_arrays.h"

namespace velmor {
class asm_compressed_matrix;
}

namespace velmorint {

class mexargs_out;
class mexarg_out;

/// A DOUBLE record made for an output and a view of it. The record is freed with this
/// object unless it was released (handed to an output slot).
class darray_with_vmi_array {
public:
  /// Zero-filled record of these dimensions (one element for none).
  explicit darray_with_vmi_array(const velmor::dim_spec_list &dims);
  ~darray_with_vmi_array();
  darray_with_vmi_array(const darray_with_vmi_array &) = delete;
  darray_with_vmi_array &operator=(const darray_with_vmi_array &) = delete;
  /// Gives the record away; the view stays valid while the new owner keeps it.
  vmi_array *release();
  const darray &view() const { return view_; }

private:
  vmi_array *record = nullptr;
  darray view_;
};

// The real and imaginary parts of an interface complex array, as outputs (the additions
// change that part only) and as data: lavo::real_part(c) / lavo::imag_part(c). An array
// handle gives write access to its elements even when const, so both uses share one type.
typedef decltype(lavo::real_part(std::declval<carray &>())) carray_real_part;
typedef decltype(lavo::imag_part(std::declval<carray &>())) carray_imag_part;

// How the assembly reads and adds into the interface's arrays.
velmor::size_type target_size(const darray &v);
// Inline, its error out of line: the assembly reads coefficients through it once per dof
// of every convex.
[[noreturn]] void target_out_of_range();
inline double target_read(const darray &v, velmor::size_type i) {
  if (i >= v.size()) target_out_of_range();
  return v.begin()[i];
}
void target_add(darray &v, velmor::size_type i, double x);
velmor::size_type target_size(const darray_with_vmi_array &v);
void target_add(darray_with_vmi_array &v, velmor::size_type i, double x);

/// Outputs the matrices the assembly's factory made, then its vectors, each group by
/// output number, while the caller wants outputs. Matrices become sparse outputs,
/// vectors give their records away.
void hand_out_outputs(const velmor::generic_assembly &ga, mexargs_out &out);
/// Hands a compressed matrix out as a sparse output (the matrix is left empty).
void output_compressed(mexarg_out out, velmor::asm_compressed_matrix &m);

} // namespace velmorint

namespace velmor {

/// The factory of output arrays of the generic assembly sub-commands. Records not handed
/// out are freed with the factory, also when the run fails.
template <> class vec_factory<velmorint::darray_with_vmi_array> : public base_vec_factory {
public:
  base_asm_vec *create_vector(const dim_spec_list &dims) override;
  size_type size() const { return size_type(vectors.size()); }

private:
  std::deque<std::unique_ptr<velmorint::darray_with_vmi_array>> vectors;
  std::deque<asm_vec<velmorint::darray_with_vmi_array>> wrappers;
};

extern template class asm_data<velmorint::darray>;
extern template class asm_vec<velmorint::darray>;
extern template class asm_vec<velmorint::darray_with_vmi_array>;
// The parts of a complex array as outputs are the library's instances over the parts of a
// dense complex vector (the same view type); as data they are instantiated here.
extern template class asm_data<velmorint::carray_real_part>;
extern template class asm_data<velmorint::carray_imag_part>;

} // namespace velmor

#endif
