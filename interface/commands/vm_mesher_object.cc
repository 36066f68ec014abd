// vm_mesher_object: builds one signed-distance description of a domain (ball, half space,
// cylinder, cone, torus) or combines mesher objects (intersection, union, difference),
// and returns its handle.
#include <vector>

#include "mesher/velmor_mesher.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_mesher_object.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {

using bgeot::base_node;
using velmor::pmesher_signed_distance;

// Builds signed distances and returns each as an interface object. vm_mesher_object pops the
// sub-command's name, selects its row with a check on the argument counts, and lets that row's run
// build the distance from the remaining arguments. Primitive shapes read points and scalars; the
// combining ones take existing mesher objects and share their distances. Unlike commands that work
// on an existing object, the functions here return a result, which the caller wraps.
struct sub_mesher_object : public sub_command {
  virtual pmesher_signed_distance run(mexargs_in &in) = 0;
};
typedef sub_command_table<sub_mesher_object> table_type;

// Turns a plain function into a table row at compile time, so a new shape needs only a function
// and a line in fill_table.
template <pmesher_signed_distance (*F)(mexargs_in &)> struct sub_object : public sub_mesher_object {
  pmesher_signed_distance run(mexargs_in &in) override { return F(in); }
};

// Any real array, its values in storage order.
base_node to_point(mexarg_in &a) {
  const darray v = a.to_darray();
  base_node p(v.size());
  for (unsigned k = 0; k < v.size(); ++k) p[k] = v[k];
  return p;
}

pmesher_signed_distance ball(mexargs_in &in) {
  // The arguments are popped in separate statements because C++ does not fix the order in which
  // the arguments of one call are evaluated; popping them inside make_shared could swap center and
  // radius.
  const base_node x0 = to_point(in.pop());
  const double R = in.pop().to_scalar();
  return std::make_shared<velmor::mesher_ball>(x0, R);
}

pmesher_signed_distance half_space(mexargs_in &in) {
  const base_node x0 = to_point(in.pop());
  const base_node n = to_point(in.pop());
  return std::make_shared<velmor::mesher_half_space>(x0, n);
}

// A cylinder or a cone: the origin and direction of its axis, its length, then its radius
// or its half-angle.
template <class SHAPE> pmesher_signed_distance along_axis(mexargs_in &in) {
  const base_node x0 = to_point(in.pop());
  const base_node n = to_point(in.pop());
  const double L = in.pop().to_scalar();
  const double size = in.pop().to_scalar();
  return std::make_shared<SHAPE>(x0, n, L, size);
}

pmesher_signed_distance torus(mexargs_in &in) {
  // R1 of the usage text comes first and R2 second, and they are passed on in that order.
  const double R = in.pop().to_scalar();
  const double r = in.pop().to_scalar();
  return std::make_shared<velmor::mesher_torus>(R, r);
}

// Takes all that remains of the input, so it must be the last reader. The shared pointers keep the
// operand distances alive within the new object, whatever happens to the handles they came from.
std::vector<pmesher_signed_distance> operands(mexargs_in &in) {
  std::vector<pmesher_signed_distance> v;
  while (in.remaining()) v.push_back(to_velmorint_mesher_object(in.pop())->shared_distance());
  return v;
}

pmesher_signed_distance intersect(mexargs_in &in) {
  return std::make_shared<velmor::mesher_intersection>(operands(in));
}

// The union made here takes the smallest of the operands' distances.
pmesher_signed_distance union_of(mexargs_in &in) {
  return std::make_shared<velmor::mesher_union>(operands(in), true);
}

pmesher_signed_distance set_minus(mexargs_in &in) {
  // Order matters here: the second object is taken away from the first.
  const pmesher_signed_distance a = to_velmorint_mesher_object(in.pop())->shared_distance();
  const pmesher_signed_distance b = to_velmorint_mesher_object(in.pop())->shared_distance();
  return std::make_shared<velmor::mesher_setminus>(a, b);
}

void fill_table(table_type::map_type &t) {
  table_type::add<sub_object<ball>>(t, "ball", 2, 2, 0, 1, "CENTER R -> ?");
  table_type::add<sub_object<half_space>>(t, "half space", 2, 2, 0, 1, "ORIGIN N -> ?");
  table_type::add<sub_object<along_axis<velmor::mesher_cylinder>>>(t, "cylinder", 4, 4, 0, 1, "ORIGIN N LENGTH R -> ?");
  table_type::add<sub_object<along_axis<velmor::mesher_cone>>>(t, "cone", 4, 4, 0, 1, "ORIGIN N LENGTH ANGLE -> ?");
  table_type::add<sub_object<torus>>(t, "torus", 2, 2, 0, 1, "R1 R2 -> ?");
  // The minimum of 2 makes sure operands() returns at least two distances; the maximum is 100.
  table_type::add<sub_object<intersect>>(t, "intersect", 2, 100, 0, 1, "MO1 MO2 ...100 -> MO");
  table_type::add<sub_object<union_of>>(t, "union", 2, 100, 0, 1, "MO1 MO2 ...100 -> MO");
  table_type::add<sub_object<set_minus>>(t, "set minus", 2, 2, 0, 1, "OBJ1 OBJ2 -> ?");
}
const table_listing listed("vm_mesher_object", "", list_of<table_type, fill_table>);

} // namespace

void vm_mesher_object(mexargs_in &in, mexargs_out &out) {
  static table_type table;
  table.fill_once(fill_table);
  const std::string name = pop_sub_command_name(in);
  // The name is already popped, so select and run see only the shape's own arguments.
  const pmesher_signed_distance d = table.select(name, in, out).run(in);
  velmorint_mesher_object *o = velmorint_mesher_object::find_or_wrap(d);
  out.pop().from_object_id(o->get_id(), MESHER_OBJECT_CLASS_ID);
}

} // namespace velmorint
