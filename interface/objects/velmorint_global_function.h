// The workspace object of a global function of (x, y) (class vmGlobalFunction).
#ifndef VELMORINT_GLOBAL_FUNCTION_H
#define VELMORINT_GLOBAL_FUNCTION_H

#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmor {
class abstract_xy_function;
}

namespace velmorint {

class velmorint_global_function : public velmor_object {
public:
  /// The object of f, made when f has none; the object owns f.
  static velmorint_global_function *find_or_wrap(velmor::abstract_xy_function *f);
  ~velmorint_global_function() override;
  id_type class_id() const override { return GLOBAL_FUNCTION_CLASS_ID; }
  const velmor::abstract_xy_function &function() const { return *f_; }

private:
  velmor::abstract_xy_function *f_;
  explicit velmorint_global_function(velmor::abstract_xy_function *f) : f_(f) { set_ikey(f); }
};

/// A global-function handle (read-only accepted).
velmorint_global_function *to_velmorint_global_function(const mexarg_in &a);

} // namespace velmorint

#endif
