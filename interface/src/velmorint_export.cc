/*
 * Takes a dataset off the argument list: an optional name, an optional space and the values on it.
 * Each pop moves the list on, so the calls must follow the argument order.
 */
#include "velmorint_export.h"

#include "velmor/velmor_mesh_fem.h"
#include "velmorint_mesh_fem.h"

namespace velmorint {

std::string pop_dataset_name(mexargs_in &in, const std::string &dflt) {
  std::string s = dflt;
  if (in.remaining() && in.front().is_string()) s = in.pop().to_string();
  for (char &c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // For example "u.x 1" becomes "u_x_1", one underscore for each replaced byte.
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
  return std::vector<double>(U.begin(), U.end());
}

const velmor::mesh_fem &pop_space_dataset(mexargs_in &in, int needed, const velmor::mesh_fem *dflt,
                                          std::vector<double> &U) {
  const velmor::mesh_fem *mf = dflt;
  // With no default space the next argument is popped as one even when next_is_space says no.
  if (next_is_space(in, needed) || !mf) mf = &to_velmorint_mesh_fem(in.pop())->mesh_fem();
  U = pop_values(in, mf->nb_dof());
  return *mf;
}

} // namespace velmorint
