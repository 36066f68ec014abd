// The workspace object of a signed-distance description of a domain (class
// vmMesherObject). The wrapper shares the distance object with the composites built on
// it: deleting the handle leaves those composites whole.
#ifndef VELMORINT_MESHER_OBJECT_H
#define VELMORINT_MESHER_OBJECT_H

#include "mesher/velmor_mesher.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_workspace.h"

namespace velmorint {

class velmorint_mesher_object : public velmor_object {
public:
  /// The object registered for the address of d when there is one of this class, else a
  /// new object pushed into the current workspace.
  static velmorint_mesher_object *find_or_wrap(const velmor::pmesher_signed_distance &d);

  id_type class_id() const override { return MESHER_OBJECT_CLASS_ID; }
  std::size_t memory_size() const override { return 8; }
  const velmor::mesher_signed_distance &distance() const { return *d_; }
  const velmor::pmesher_signed_distance &shared_distance() const { return d_; }

private:
  velmor::pmesher_signed_distance d_;
  explicit velmorint_mesher_object(velmor::pmesher_signed_distance d);
};

/// The mesher object of a handle ("argument N should be a mesher_object descriptor, its
/// class is ...").
velmorint_mesher_object *to_velmorint_mesher_object(const mexarg_in &a, bool writeable = false);

} // namespace velmorint

#endif
