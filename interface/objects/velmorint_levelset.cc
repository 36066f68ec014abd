/*
 * Wraps level sets as workspace objects tied to their mesh, and fills their values from text
 * formulas. Wrapping a level set also wraps its mesh if needed, then records the dependency
 * between the two. A formula is evaluated with muParser at the node of every dof into a fresh
 * vector, which replaces the stored values only once all of it has succeeded.
 */
#include "interface/objects/velmorint_levelset.h"

#include <iostream>

#include <muParser.h>

#include "level_set/velmor_level_set.h"
#include "mesh/velmor_mesh.h"
#include "space/velmor_mesh_fem.h"
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/objects/velmorint_mesh_misc.h"

namespace velmorint {

velmorint_levelset::~velmorint_levelset() {
  if (!is_static()) delete ls_;
  ls_ = nullptr;
}

std::size_t velmorint_levelset::memory_size() const {
  // With 100 primary and 100 secondary values this is the object size plus 1600 bytes; an empty
  // set adds nothing.
  return sizeof(velmor::level_set) + 8 * (ls_->values(0).size() + ls_->values(1).size());
}

velmorint_levelset *velmorint_levelset::find_or_wrap(velmor::level_set *ls) {
  if (velmor_object *o = workspace().object_of_key(ls)) {
    velmorint_levelset *l = dynamic_cast<velmorint_levelset *>(o);
    if (!l) VELMORINT_INTERNAL_ERROR;
    return l;
  }
  // Flags of 0 leave a newly made mesh object non-static, so that object deletes the mesh when it
  // goes. An existing mesh object keeps its own flags.
  velmorint_mesh *mo =
      velmorint_mesh::find_or_wrap(const_cast<velmor::mesh *>(&ls->get_mesh_fem().linked_mesh()), 0);
  velmorint_levelset *l = new velmorint_levelset(ls);
  workspace().push_object(l);
  workspace().add_used_by(l, mo);
  return l;
}

std::vector<double> formula_values(const velmor::level_set &ls, const std::string &formula) {
  const velmor::mesh_fem &mf = ls.get_mesh_fem();
  // The loop below needs one node per dof, which a reduced space does not offer.
  if (mf.is_reduced()) VELMORINT_INTERNAL_ERROR;
  const unsigned d = mf.linked_mesh().dim();
  // Only x, y and z exist: a formula could not name the other coordinates.
  if (d < 1 || d > 3) VELMORINT_THROW_PLAIN_ERROR("formulas need a mesh of dimension 1, 2 or 3, not " << d);
  double X[3] = {0, 0, 0};
  const bgeot::size_type nbd = mf.nb_dof();
  std::vector<double> v(nbd);
  mu::Parser p;
  try {
    const char *names[3] = {"x", "y", "z"};
    // The parser keeps the addresses of X, so writing X in the loop is enough to move the
    // evaluation point. On a mesh of dimension 2 a formula using z fails, as z is not defined.
    for (unsigned k = 0; k < d; ++k) p.DefineVar(names[k], &X[k]);
    p.SetExpr(formula);
    for (bgeot::size_type i = 0; i < nbd; ++i) {
      const bgeot::base_node P = mf.point_of_dof(i);
      for (unsigned k = 0; k < d; ++k) X[k] = P[k];
      v[i] = p.Eval();
    }
  } catch (const mu::Parser::exception_type &e) {
    // One report, not one per node: the fault is in the text, not at a node.
    std::cout << "Message  : " << e.GetMsg() << "\n"
              << "Formula  : " << e.GetExpr() << "\n"
              << "Token    : " << e.GetToken() << "\n"
              << "Position : " << e.GetPos() << "\n"
              << "Errc     : " << e.GetCode() << "\n";
    std::cout.flush();
    VELMORINT_THROW_PLAIN_ERROR("Error in math expression.");
  }
  return v;
}

void velmorint_levelset::values_from_formula(const std::string &formula, unsigned which) {
  std::vector<double> v = formula_values(*ls_, formula);
  // Reached only when no node failed, so a bad formula leaves the old values in place.
  ls_->values(which).swap(v);
}

velmorint_levelset *to_velmorint_levelset(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_levelset *>(
      a.to_object_of_class(LEVELSET_CLASS_ID, " should be a levelset descriptor, its class is ", writeable));
}

} // namespace velmorint
