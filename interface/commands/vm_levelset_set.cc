// vm_levelset_set: new values of a level set (arrays or formulas), or small values set to 0.
#include <string>
#include <vector>

#include "level_set/velmor_level_set.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_command_listing.h"
#include "interface/objects/velmorint_levelset.h"
#include "interface/core/velmorint_object_subcommand.h"

namespace velmorint {

namespace {

typedef object_command_table<velmor::level_set &> table_type;

// The new content of one value vector, read from an argument: a formula, or an array of
// nb_dof reals. `given` is false for an empty formula (the vector keeps its values).
struct new_values {
  bool given = false;
  std::vector<double> v;
};

new_values read_values(const mexarg_in &a, const velmor::level_set &ls) {
  new_values r;
  const unsigned nbd = unsigned(ls.get_mesh_fem().nb_dof());
  if (a.is_string()) {
    const std::string f = a.to_string();
    if (f.empty()) return r;
    r.v = formula_values(ls, f);
  } else {
    const darray d = a.to_darray(int(nbd));
    r.v.assign(d.begin(), d.end());
  }
  r.given = true;
  return r;
}

// Everything is read (and every formula evaluated) before a value changes.
void values(mexargs_in &in, mexargs_out &, velmor::level_set &ls) {
  const std::size_t nbd = ls.get_mesh_fem().nb_dof();
  const new_values first = read_values(in.pop(), ls);
  new_values second;
  if (in.remaining()) {
    if (!ls.has_secondary()) throw velmorint_bad_arg("The levelset has not secondary term");
    second = read_values(in.pop(), ls);
  }
  std::vector<double> &p = ls.values(0);
  p.resize(nbd, 0.0);
  if (first.given) p = first.v;
  if (ls.has_secondary()) {
    std::vector<double> &s = ls.values(1);
    s.resize(nbd, 0.0);
    if (second.given) s = second.v;
  }
}

void simplify(mexargs_in &in, mexargs_out &, velmor::level_set &ls) {
  const double eps = in.remaining() ? in.pop().to_scalar(-1e300, 1e300) : 0.01;
  ls.simplify(eps);
}

void fill_table(table_type::map_type &t) {
  table_type::add<values>(t, "values", 1, 2, 0, 0, "VALUES [SECONDARY] -> -");
  table_type::add<simplify>(t, "simplify", 0, 1, 0, 0, "[EPS] -> -");
}
const table_listing listed("vm_levelset_set", "", list_of<table_type, fill_table>);

velmor::level_set &pop_writable_levelset(const mexarg_in &a) { return to_velmorint_levelset(a, true)->levelset(); }

} // namespace

void vm_levelset_set(mexargs_in &in, mexargs_out &out) {
  static table_type table(name_policy::as_typed);
  table.dispatch(fill_table, pop_writable_levelset, in, out);
}

} // namespace velmorint
