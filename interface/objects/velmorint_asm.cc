/*
 * Connects the generic assembly with the interface's arrays: output vectors are built directly in
 * DOUBLE records, and finished results go to the command's output slots. The factory creates a
 * record together with the wrapper through which the assembly adds into it. After the run,
 * hand_out_outputs finds the concrete wrapper types by dynamic_cast, turns matrices into sparse
 * outputs and takes the records out of the vectors. A record belongs first to its
 * darray_with_vmi_array and then to the output slot, so one that is not handed out is freed with
 * the factory.
 */
#include "interface/objects/velmorint_asm.h"

#include <cstdlib>
#include <type_traits>
#include <vector>

#include "assembly/velmor_asm_outputs_impl.h"
#include "lavo/lavo_compressed.h"
#include "assembly/velmor_asm_compressed.h"
#include "core/core_error.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_gsparse.h"
#include "interface/core/velmorint_misc.h"
#include "interface/core/vmi_array.h"

namespace velmorint {

using velmor::size_type;

darray_with_vmi_array::darray_with_vmi_array(const velmor::dim_spec_list &dims) {
  std::vector<uint32_t> d;
  for (const velmor::dim_spec &s : dims) d.push_back(s.size);
  // With no dimensions there is no extent to pass on, so a record of length 1 is made instead;
  // dimensions {3, 4} give a 3 by 4 record of 12 doubles.
  record = d.empty() ? checked_vmi_array_create(1u, VMI_DOUBLE, 0)
                     : checked_vmi_array_create(uint32_t(d.size()), d.data(), VMI_DOUBLE, 0);
  view_ = darray(record);
}

darray_with_vmi_array::~darray_with_vmi_array() {
  if (record) {
    vmi_array_destroy(record);
    vmi_free(record);
  }
}

// Clearing the member keeps the destructor from freeing a record that now has another owner; a
// second call returns null.
vmi_array *darray_with_vmi_array::release() {
  vmi_array *r = record;
  record = nullptr;
  return r;
}

size_type target_size(const darray &v) { return v.size(); }
void target_out_of_range() { LAVO_THROW_ERROR("out of range"); }
void target_add(darray &v, size_type i, double x) {
  LAVO_ASSERT_THROW(i < v.size(), "out of range");
  v[i] += x;
}
size_type target_size(const darray_with_vmi_array &v) { return v.view().size(); }
void target_add(darray_with_vmi_array &v, size_type i, double x) {
  // The copied handle addresses the same elements, so the addition lands in the record itself
  // after the bounds check of the darray overload.
  darray a = v.view();
  target_add(a, i, x);
}

void output_compressed(mexarg_out out, velmor::asm_compressed_matrix &m) {
  if (!current_interface_config().native_sparse_output) {
    // A sparse-matrix object holds its matrix in write-optimised storage, as a moved
    // column matrix would.
    lavo::csc_matrix<double> a;
    m.release_csc(a);
    sparse_storage s;
    s.take_real_csc(a);
    s.to_wsc();
    out.from_sparse(s);
    return;
  }
  // The native record takes the matrix's rows and values over: no copy of the entries.
  const size_type nr = m.nrows(), nc = m.ncols();
  std::vector<size_type> jc;
  size_type *ir = nullptr;
  double *pr = nullptr;
  const size_type nnz = m.release_c_blocks(jc, ir, pr);
  static_assert(sizeof(size_type) == sizeof(int32_t), "rows are handed over as 32-bit indices");
  vmi_array *r = vmi_array_adopt_sparse(nnz, nr, nc, reinterpret_cast<int32_t *>(ir), pr);
  if (!r) {
    // A failed adoption leaves both blocks with this function, so they must be freed before the
    // throw.
    std::free(ir);
    std::free(pr);
    LAVO_THROW_ERROR("allocation of sparse(m=" << nr << ", n=" << nc << ", nzmax=" << nnz << ") failed\n");
  }
  int32_t *rjc = r->storage.vmi_storage_u.sp.jc;
  // The adopted record's jc is zero-filled and needs all nc + 1 starts: columns holding 2, 0 and 1
  // entries give 0, 2, 2, 3, the last being nnz.
  for (size_type j = 0; j <= nc; ++j) rjc[j] = int32_t(jc[j]);
  out.from_record(r);
}

void hand_out_outputs(const velmor::generic_assembly &ga, mexargs_out &out) {
  typedef velmor::asm_mat<velmor::asm_col_ws_matrix> made_matrix;
  typedef velmor::asm_mat<velmor::asm_compressed_matrix> made_compressed;
  typedef velmor::asm_vec<darray_with_vmi_array> made_vector;
  for (velmor::base_asm_mat *m : ga.matrix_output_list()) {
    if (!out.remaining()) return;
    if (auto *w = dynamic_cast<made_matrix *>(m)) out.pop().from_sparse(w->mat());
    if (auto *w = dynamic_cast<made_compressed *>(m)) output_compressed(out.pop(), w->mat());
  }
  for (velmor::base_asm_vec *v : ga.vector_output_list()) {
    if (!out.remaining()) return;
    if (auto *w = dynamic_cast<made_vector *>(v)) out.pop().from_record(w->vec().release());
  }
}

} // namespace velmorint

namespace velmor {

base_asm_vec *vec_factory<velmorint::darray_with_vmi_array>::create_vector(const dim_spec_list &dims) {
  // A zero extent, as in {3, 0}, is refused with the sizes in the message; an empty list passes
  // because it stands for a single value.
  if (!dims.empty() && dims.total_size() == 0) {
    tensor_ranges r;
    for (const dim_spec &d : dims) r.push_back(d.size);
    LAVO_THROW_ERROR("tensor error: can't create a vector of size " << ranges_text(r));
  }
  // Appending to a deque leaves references to its existing elements valid. Each wrapper refers to
  // its array, and the returned pointer must stay good while later outputs are created, so a
  // vector would not do here.
  vectors.emplace_back(new velmorint::darray_with_vmi_array(dims));
  wrappers.emplace_back(*vectors.back());
  return &wrappers.back();
}

template class asm_data<velmorint::darray>;
template class asm_vec<velmorint::darray>;
template class asm_vec<velmorint::darray_with_vmi_array>;
template class asm_data<velmorint::carray_real_part>;
template class asm_data<velmorint::carray_imag_part>;
// Outputs into the parts of a complex array use the library's instances.
static_assert(std::is_same<velmorint::carray_real_part, asm_real_part_vector>::value &&
                  std::is_same<velmorint::carray_imag_part, asm_imag_part_vector>::value,
              "the part views of interface arrays need output instances of their own");

} // namespace velmor
