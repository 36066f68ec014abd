// The workspace object of a finite element (class vmFem) and the conversions of element
// handles.
#ifndef VELMORINT_FEM_H
#define VELMORINT_FEM_H

#include "fem/velmor_fem.h"
#include "interface/core/velmorint_workspace.h"

namespace velmorint {

class mexarg_in;

class velmorint_pfem : public velmor_object {
public:
  /// The wrapper registered for pf's address, or a new one registered with the flags
  /// (velmor_object::STATIC_OBJ, CONST_OBJ) in the current workspace.
  static velmorint_pfem *find_or_wrap(const velmor::pfem &pf, unsigned flags);

  id_type class_id() const override { return FEM_CLASS_ID; }
  /// What an interpolated element holds; 0 for elements of the catalogue.
  std::size_t memory_size() const override;
  const velmor::pfem &pfem() const { return pf_; }
  /// Set for elements whose dofs depend on the convex: "nbdof" and "pts" then need one.
  bool needs_convex_number() const { return needs_convex_number_; }
  void set_needs_convex_number(bool b) { needs_convex_number_ = b; }

private:
  explicit velmorint_pfem(const velmor::pfem &pf) : pf_(pf) {}
  velmor::pfem pf_;
  bool needs_convex_number_ = false;
};

/// The element object of a handle of class vmFem; "Argument N should be a fem descriptor"
/// for another class.
velmorint_pfem *to_fem(const mexarg_in &in);
/// The element it holds.
velmor::pfem to_fem_pointer(const mexarg_in &in);

} // namespace velmorint

#endif
