/*
 * Maps names given by the host to shared law and projection objects. The objects are built once
 * per process and handed out as const pointers, so two commands naming the same law work on the
 * same instance. A name that matches nothing ends in a bad-argument error, so callers never
 * receive null.
 */
#include "interface/objects/velmorint_laws.h"

#include "mechanics/velmor_nonlinear_elasticity.h"
#include "mechanics/velmor_plasticity.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

const velmor::abstract_hyperelastic_law *hyperelastic_law_from_name(const std::string &name, unsigned N) {
  // Function-local statics: made on the first call, destroyed at unload in reverse order,
  // so each wrapper goes before the law it wraps.
  static const velmor::SaintVenant_Kirchhoff_hyperelastic_law svk;
  static const velmor::Mooney_Rivlin_hyperelastic_law mr;
  static const velmor::Ciarlet_Geymonat_hyperelastic_law cg;
  // Each wrapper is constructed from a law declared above it, so the plain laws must stay first.
  static const velmor::plane_strain_hyperelastic_law svk_2d(svk);
  static const velmor::plane_strain_hyperelastic_law mr_2d(mr);
  static const velmor::plane_strain_hyperelastic_law cg_2d(cg);
  // The test is for N equal to 2 alone: "svk" gives svk_2d for N = 2 and svk for N = 3 or any
  // other value. The cast gives both branches of the conditional a common pointer type.
  if (cmd_strmatch(name, "SaintVenant Kirchhoff") || cmd_strmatch(name, "svk"))
    return N == 2 ? static_cast<const velmor::abstract_hyperelastic_law *>(&svk_2d) : &svk;
  if (cmd_strmatch(name, "Mooney Rivlin") || cmd_strmatch(name, "mr"))
    return N == 2 ? static_cast<const velmor::abstract_hyperelastic_law *>(&mr_2d) : &mr;
  if (cmd_strmatch(name, "Ciarlet Geymonat") || cmd_strmatch(name, "cg"))
    return N == 2 ? static_cast<const velmor::abstract_hyperelastic_law *>(&cg_2d) : &cg;
  VELMORINT_THROW_BADARG(name << " is not the name of a known hyperelastic law. \\Valid names are: "
                                 "SaintVenant Kirchhoff, Mooney Rivlin or Ciarlet Geymonat");
}

const velmor::abstract_constraints_projection *constraints_projection_from_name(const std::string &name) {
  // Must not be given to velmorint_mdbrick::set_projection, which would delete this static object.
  static const velmor::VM_projection vm(0);
  if (cmd_strmatch(name, "Von Mises") || cmd_strmatch(name, "VM")) return &vm;
  VELMORINT_THROW_BADARG(name << " is not the name of a known constraints projection. \\Valid names are: "
                                 "Von mises or VM");
}

} // namespace velmorint
