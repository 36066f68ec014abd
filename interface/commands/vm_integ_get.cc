// vm_integ_get: queries on an integration method (kind, dimension, points and weights of
// the element and of each face, name, a one-line description).
#include <string>
#include <vector>

#include "integration/velmor_integration.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

/// What every query receives besides the argument lists: the method, its approximate
/// part (null for exact methods and IM_NONE) and its dimension (0 for IM_NONE).
struct integ_query {
  velmor::pintegration_method pim;
  // Points into the method held by pim, so it must not be used after pim is gone.
  const velmor::approx_integration *pai;
  unsigned dim;
};

struct sub_vm_integ_get : public sub_command {
  virtual void run(mexargs_in &in, mexargs_out &out, const integ_query &q) = 0;
};

typedef sub_command_table<sub_vm_integ_get> table_type;

// Wraps a plain function as a table entry. The function is a template argument, so each query gets
// its own class without one being written by hand.
template <void (*F)(mexargs_in &, mexargs_out &, const integ_query &)> struct sub_integ : public sub_vm_integ_get {
  void run(mexargs_in &in, mexargs_out &out, const integ_query &q) override { F(in, out, q); }
};

// Each query on points or weights goes through this check before it touches pai, so a null pointer
// becomes an error message instead of being dereferenced. IM_NONE is refused in the same way as an
// exact method.
const velmor::approx_integration &integ_require_approximate(const integ_query &q) {
  if (!q.pai) VELMORINT_THROW_ERROR("this has no meaning for exact integration methods");
  return *q.pai;
}

// Points first to last of the table, one column each (rows: the dimension of the points).
void points_to_output(mexargs_out &out, const velmor::approx_integration &ai, unsigned dim, size_t first, size_t last) {
  // The range is half open: first = 4 and last = 7 give three columns, filled from points 4, 5 and
  // 6. Equal bounds give an array without columns.
  darray w = out.pop().create_darray(dim, unsigned(last - first));
  for (size_t j = first; j < last; ++j)
    for (unsigned i = 0; i < dim; ++i) w(i, unsigned(j - first)) = ai.point(velmor::size_type(j))[i];
}

// Takes the same half-open range as points_to_output, so for equal bounds entry j here is the
// weight of column j there.
void weights_to_output(mexargs_out &out, const velmor::approx_integration &ai, size_t first, size_t last) {
  darray w = out.pop().create_darray_h(unsigned(last - first));
  for (size_t j = first; j < last; ++j) w[unsigned(j - first)] = ai.weight(velmor::size_type(j));
}

// A face number typed in the host's numbering, checked against the method's faces.
velmor::short_type face_argument(mexargs_in &in, const velmor::approx_integration &ai) {
  int base = current_interface_config().base_index;
  // With base_index 1 and three faces, 1 to 3 are accepted and become 0 to 2; with base_index 0
  // the accepted range is 0 to 2 and nothing shifts. The range is checked before the conversion to
  // short_type, so a wrong number cannot wrap round to a valid face.
  return velmor::short_type(in.pop().to_integer(base, base + int(ai.nb_faces()) - 1) - base);
}

// The answer rests on pai alone, so IM_NONE, which has no approximate part, also answers 1.
void is_exact(mexargs_in &, mexargs_out &out, const integ_query &q) { out.pop().from_scalar(q.pai ? 0.0 : 1.0); }

void dim(mexargs_in &, mexargs_out &out, const integ_query &q) { out.pop().from_scalar(double(q.dim)); }

void nbpts(mexargs_in &, mexargs_out &out, const integ_query &q) {
  const velmor::approx_integration &ai = integ_require_approximate(q);
  // Entry 0 is for the element and entry f + 1 for face f, so a method with three faces gives four
  // entries.
  iarray w = out.pop().create_iarray_h(unsigned(ai.nb_faces()) + 1);
  w[0] = int(ai.point_count());
  for (velmor::short_type f = 0; f < ai.nb_faces(); ++f) w[f + 1u] = int(ai.face_point_count(f));
}

void pts(mexargs_in &, mexargs_out &out, const integ_query &q) {
  const velmor::approx_integration &ai = integ_require_approximate(q);
  // The bound is the size of the whole table, so the points of the faces come out along with those
  // of the element.
  points_to_output(out, ai, q.dim, 0, ai.weights().size());
}

void face_pts(mexargs_in &in, mexargs_out &out, const integ_query &q) {
  const velmor::approx_integration &ai = integ_require_approximate(q);
  // The pair holds a start and a count, not two bounds, hence the sum below: a start of 6 with a
  // count of 2 selects points 6 and 7.
  auto range = ai.face_points(face_argument(in, ai));
  points_to_output(out, ai, q.dim, range.first, range.first + range.second);
}

void coeffs(mexargs_in &, mexargs_out &out, const integ_query &q) {
  const velmor::approx_integration &ai = integ_require_approximate(q);
  weights_to_output(out, ai, 0, ai.weights().size());
}

void face_coeffs(mexargs_in &in, mexargs_out &out, const integ_query &q) {
  const velmor::approx_integration &ai = integ_require_approximate(q);
  auto range = ai.face_points(face_argument(in, ai));
  weights_to_output(out, ai, range.first, range.first + range.second);
}

void char_name(mexargs_in &, mexargs_out &out, const integ_query &q) {
  out.pop().from_string(velmor::integration_method_name(q.pim));
}

void display(mexargs_in &, mexargs_out &, const integ_query &q) {
  infomsg() << "vmInteg object " << velmor::integration_method_name(q.pim);
  if (q.pai)
    infomsg() << "Cubature method in dimension " << q.dim << " with " << q.pai->point_count() << " Gauss points \n";
  else
    infomsg() << "Exact method in dimension " << q.dim << std::endl;
}

// Only the two face queries take an argument of their own, the face number; the count check
// refuses a call without it before face_argument pops anything.
void fill_table(table_type::map_type &m) {
  table_type::add<sub_integ<is_exact>>(m, "is_exact", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_integ<dim>>(m, "dim", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_integ<nbpts>>(m, "nbpts", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_integ<pts>>(m, "pts", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_integ<face_pts>>(m, "face_pts", 1, 1, 0, 1, "FACE -> ?");
  table_type::add<sub_integ<coeffs>>(m, "coeffs", 0, 0, 0, 1, "- -> ?");
  table_type::add<sub_integ<face_coeffs>>(m, "face_coeffs", 1, 1, 0, 1, "FACE -> ?");
  table_type::add<sub_integ<char_name>>(m, "char", 0, 0, 0, 1, "- -> ?");
  // No output of its own; the host asks for one all the same.
  table_type::add<sub_integ<display>>(m, "display", 0, 0, 0, -1, "- -> ?");
}
const table_listing listed("vm_integ_get", "", list_of<table_type, fill_table>);

} // namespace

void vm_integ_get(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  if (in.narg() < 2) VELMORINT_THROW_BADARG("Wrong number of input arguments");
  integ_query q;
  // The method is resolved before the name is read, since the handle comes first in the call. An
  // invalid handle therefore fails whatever query is asked for.
  q.pim = in.pop().to_integration_method();
  // approx_part() is called only on an approximate method; in the other cases the null pointer
  // tells the queries that there are no points or weights.
  q.pai = q.pim->is_approx() ? &q.pim->approx_part() : nullptr;
  // An IM_NONE method is not asked for its dimension; the queries see 0.
  q.dim = q.pim->kind() == velmor::IM_NONE_KIND ? 0u : unsigned(q.pim->dim());
  table.fill_once(fill_table);
  std::string name = in.pop().to_string();
  table.select(name, in, out).run(in, out, q);
}

} // namespace velmorint
