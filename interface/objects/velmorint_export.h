// Argument handling shared by the export sub-commands of meshes, spaces and slices:
// option words, data sets (a field of a space, or values at the written points) and
// their names.
#ifndef VELMORINT_EXPORT_H
#define VELMORINT_EXPORT_H

#include <string>
#include <vector>

#include "interface/core/velmorint_args.h"

namespace velmor {
class mesh_fem;
}

namespace velmorint {

/// The next argument when it is a string, else dflt; every byte that is not an ASCII
/// letter or digit becomes '_'.
std::string pop_dataset_name(mexargs_in &in, const std::string &dflt);
/// True when at least `needed` arguments remain and the next is a space handle.
bool next_is_space(const mexargs_in &in, int needed);
/// Pops a space handle when next_is_space(in, needed), else takes dflt (which may be
/// null: then a space handle is required); then pops U whose last dimension is the
/// space's dof count.
const velmor::mesh_fem &pop_space_dataset(mexargs_in &in, int needed, const velmor::mesh_fem *dflt,
                                          std::vector<double> &U);
/// Pops an array whose last dimension is n.
std::vector<double> pop_values(mexargs_in &in, unsigned n);

/// The options of the OpenDX exports, read while the next argument is a string.
struct dx_options {
  bool ascii = false, edges = false, append = false;
  std::string as, serie;
};
/// Any other word, "as" or "serie" without a following argument (and, when
/// serie_needs_as, "serie" before an "as" name) throw error_text + the word.
dx_options pop_dx_options(mexargs_in &in, const std::string &error_text, bool serie_needs_as);

} // namespace velmorint

#endif
