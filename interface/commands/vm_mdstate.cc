// vm_mdstate: creates a legacy model state, empty ('real' or 'complex') or sized for a brick.
#include "interface/core/velmorint.h"
#include "interface/objects/velmorint_mdbrick.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

void vm_mdstate(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  // Registered before the argument is read: a failure below deletes it.
  velmorint_mdstate *so = new velmorint_mdstate();
  workspace().push_object(so);
  out.pop().from_object_id(so->get_id(), MDSTATE_CLASS_ID);
  if (in.front().is_string()) {
    const std::string word = in.pop().to_string();
    if (check_cmd(word, "real", in, out, 0, 0, 0, 1))
      so->set_state(new velmor::standard_model_state());
    else if (check_cmd(word, "complex", in, out, 0, 0, 0, 1))
      so->set_state(new velmor::standard_complex_model_state());
    else
      bad_cmd(word);
  } else if (is_mdbrick(in.front())) {
    velmorint_mdbrick *b = to_velmorint_mdbrick(in.pop());
    if (b->is_complex())
      so->set_state(new velmor::standard_complex_model_state(b->complex_brick()));
    else
      so->set_state(new velmor::standard_model_state(b->real_brick()));
  } else {
    throw velmorint_bad_arg("expected a string or a mdbrick");
  }
  if (in.remaining()) throw velmorint_bad_arg("too many arguments");
}

} // namespace velmorint
