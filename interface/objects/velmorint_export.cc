/*
 * Reads the argument list of an export command from the front, each helper popping what it
 * recognises and leaving the rest for the next. Option words come off first as strings, then data
 * sets, each an optional space handle followed by values sized to that space. Nothing is put back,
 * so the order of calls must follow the order of the arguments.
 */
#include "interface/objects/velmorint_export.h"

#include "interface/core/velmorint.h"

#include "space/velmor_mesh_fem.h"
#include "interface/objects/velmorint_mesh_fem.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

std::string pop_dataset_name(mexargs_in &in, const std::string &dflt) {
  std::string s = dflt;
  if (in.remaining() && in.front().is_string()) s = in.pop().to_string();
  // The default is cleaned as well: "my field-1" becomes "my_field_1", and a letter coded in two
  // UTF-8 bytes becomes two underscores.
  for (char &c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) c = '_';
  }
  return s;
}

bool next_is_space(const mexargs_in &in, int needed) {
  id_type cid;
  return in.remaining() >= needed && in.front().is_object_id(nullptr, &cid) && cid == MESHFEM_CLASS_ID;
}

std::vector<double> pop_values(mexargs_in &in, unsigned n) {
  const mexarg_in &a = in.pop();
  a.check_trailing_dimension(int(n));
  const darray U = a.to_darray();
  // The array is flattened: with n = 10, a 3 by 10 array gives 30 values.
  return std::vector<double>(U.begin(), U.end());
}

const velmor::mesh_fem &pop_space_dataset(mexargs_in &in, int needed, const velmor::mesh_fem *dflt,
                                          std::vector<double> &U) {
  const velmor::mesh_fem *mf = dflt;
  if (next_is_space(in, needed) || !mf) mf = &to_velmorint_mesh_fem(in.pop())->mesh_fem();
  // The space is settled first because its dof count is the size the values are checked against.
  U = pop_values(in, mf->nb_dof());
  return *mf;
}

dx_options pop_dx_options(mexargs_in &in, const std::string &error_text, bool serie_needs_as) {
  dx_options o;
  while (in.remaining() && in.front().is_string()) {
    const std::string s = in.pop().to_string();
    if (cmd_strmatch(s, "ascii"))
      o.ascii = true;
    else if (cmd_strmatch(s, "edges"))
      o.edges = true;
    else if (cmd_strmatch(s, "append"))
      o.append = true;
    else if (cmd_strmatch(s, "as") && in.remaining())
      o.as = in.pop().to_string();
    else if (cmd_strmatch(s, "serie") && in.remaining() && !(serie_needs_as && o.as.empty()))
      o.serie = in.pop().to_string();
    else
      throw velmorint_bad_arg(error_text + s);
  }
  return o;
}

} // namespace velmorint
