/*
 * Keeps workspace handles of signed distances keyed by the address of the distance, so a second
 * request for the same one finds the registered object.
 */
#include "interface/objects/velmorint_mesher_object.h"

#include <memory>

#include "interface/core/velmorint.h"

namespace velmorint {

velmorint_mesher_object::velmorint_mesher_object(velmor::pmesher_signed_distance d) : d_(std::move(d)) {
  // The key is read from d_, since d has been moved from.
  set_ikey(d_.get());
}

velmorint_mesher_object *velmorint_mesher_object::find_or_wrap(const velmor::pmesher_signed_distance &d) {
  // An object of another class under this key makes the cast null, and a new wrapper is made.
  if (auto *o = dynamic_cast<velmorint_mesher_object *>(workspace().object_of_key(d.get()))) return o;
  // The workspace owns the object once pushed; until then (a failed push) it is ours.
  std::unique_ptr<velmorint_mesher_object> o(new velmorint_mesher_object(d));
  workspace().push_object(o.get());
  return o.release();
}

velmorint_mesher_object *to_velmorint_mesher_object(const mexarg_in &a, bool writeable) {
  return static_cast<velmorint_mesher_object *>(
      a.to_object_of_class(MESHER_OBJECT_CLASS_ID, " should be a mesher_object descriptor, its class is ", writeable));
}

} // namespace velmorint
