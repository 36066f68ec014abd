// The hyperelastic laws and the constraints projection that commands choose by name.
// Each is one static object, made on first use and destroyed at unload; callers receive
// plain pointers that they never free.
#ifndef VELMORINT_LAWS_H
#define VELMORINT_LAWS_H

#include <string>

namespace velmor {
class abstract_hyperelastic_law;
class abstract_constraints_projection;
} // namespace velmor

namespace velmorint {

/// "SaintVenant Kirchhoff" or "svk", "Mooney Rivlin" or "mr", "Ciarlet Geymonat" or "cg"
/// (matched as sub-command names); the plane-strain wrapper of that law when N is 2.
/// Any other name: velmorint_bad_arg "<name> is not the name of a known hyperelastic
/// law. \Valid names are: ...".
const velmor::abstract_hyperelastic_law *hyperelastic_law_from_name(const std::string &name, unsigned N);

/// The shared von Mises projection for "Von Mises" or "VM"; any other name:
/// velmorint_bad_arg "<name> is not the name of a known constraints projection. \Valid
/// names are: Von mises or VM".
const velmor::abstract_constraints_projection *constraints_projection_from_name(const std::string &name);

} // namespace velmorint

#endif
