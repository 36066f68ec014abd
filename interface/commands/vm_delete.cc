// vm_delete: deletes the objects named by the arguments, in order.
#include "interface/core/velmorint_args.h"

namespace velmorint {

void vm_delete(mexargs_in &in, mexargs_out &out) {
  for_each_object_argument(in, out, &workspace_stack::delete_object);
}

} // namespace velmorint
