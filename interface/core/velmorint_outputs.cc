/*
 * Moves values between library containers and argument records. The output conversions first
 * create a record of the right shape in the slot and then fill it in place, element by element in
 * storage order, without a second buffer.
 */
#include "interface/core/velmorint_outputs.h"

#include <algorithm>

#include "geometry/bgeot_tensor.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_misc.h"

namespace velmorint {

bgeot::base_node to_base_node(const mexarg_in &in, int n) {
  darray a = in.to_darray(n, 1);
  bgeot::base_node p(a.size());
  std::copy(a.begin(), a.end(), p.begin());
  return p;
}

// A 2 x 3 tensor gives the shape (2, 3) and six values copied in one run, with no reordering.
void from_tensor(mexarg_out out, const bgeot::base_tensor &t) {
  array_shape shape;
  for (std::uint32_t k = 0; k < t.order(); ++k) shape.push_back(t.size(k));
  darray a = out.create_darray(shape);
  std::copy(t.begin(), t.end(), a.begin());
}

void from_string_container(mexarg_out out, const std::vector<std::string> &strings) {
  vmi_array *cell = checked_vmi_array_create(uint32_t(strings.size()), 1u, VMI_CELL, 0);
  // The slot owns the cell from here on, so items made below are freed with it on failure.
  out.from_record(cell);
  vmi_array **items = vmi_cell_get_data(cell);
  // Only a character pointer is passed on, so a string containing a zero byte is cut there.
  for (std::size_t i = 0; i < strings.size(); ++i) items[i] = checked_vmi_array_from_string(strings[i].c_str());
}

void points_to_darray(mexargs_out &out, const std::vector<bgeot::base_node> &pts) {
  points_to_darray(out.pop(), pts);
}

void points_to_darray(mexarg_out out, const std::vector<bgeot::base_node> &pts) {
  const unsigned d = pts.empty() ? 0 : pts.front().size();
  // The sizes are compared before the array is created, so a refused list leaves no half-filled
  // matrix.
  for (const auto &p : pts)
    if (p.size() != d) VELMORINT_THROW_ERROR("points of different dimensions");
  darray w = out.create_darray(d, unsigned(pts.size()));
  // Column j starts at element j * d: with d = 3, point 2 fills elements 6 to 8. The cast makes
  // the product in std::size_t rather than in unsigned.
  for (std::size_t j = 0; j < pts.size(); ++j) std::copy(pts[j].begin(), pts[j].end(), &w[std::size_t(j) * d]);
}

void vector_to_darray(mexargs_out &out, const std::vector<double> &v) {
  darray w = out.pop().create_darray_h(unsigned(v.size()));
  std::copy(v.begin(), v.end(), w.begin());
}

void vector_to_carray(mexargs_out &out, const std::vector<std::complex<double>> &v) {
  carray w = out.pop().create_carray_h(unsigned(v.size()));
  std::copy(v.begin(), v.end(), w.begin());
}

} // namespace velmorint
