/*
 * Wraps a global function in a workspace object that owns it, reusing the existing object when the
 * same address comes back.
 */
#include "interface/objects/velmorint_global_function.h"

#include "space/velmor_global_function.h"
#include "interface/core/velmorint.h"

namespace velmorint {

velmorint_global_function::~velmorint_global_function() {
  // A static function belongs to someone else and outlives its wrapper.
  if (!is_static()) delete f_;
}

velmorint_global_function *velmorint_global_function::find_or_wrap(velmor::abstract_xy_function *f) {
  if (velmor_object *o = workspace().object_of_key(f)) {
    velmorint_global_function *g = dynamic_cast<velmorint_global_function *>(o);
    if (!g) VELMORINT_INTERNAL_ERROR;
    return g;
  }
  // The constructor sets the address as key, which is how the next call finds this object.
  velmorint_global_function *g = new velmorint_global_function(f);
  workspace().push_object(g);
  return g;
}

velmorint_global_function *to_velmorint_global_function(const mexarg_in &a) {
  return static_cast<velmorint_global_function *>(a.to_object_of_class(
      GLOBAL_FUNCTION_CLASS_ID, " should be a global function descriptor, its class is ", false));
}

} // namespace velmorint
