// vm_undelete: brings back into the current workspace the named objects that a deletion
// left waiting for their users.
#include "interface/core/velmorint_args.h"

namespace velmorint {

void vm_undelete(mexargs_in &in, mexargs_out &out) {
  for_each_object_argument(in, out, &workspace_stack::undelete_object);
}

} // namespace velmorint
