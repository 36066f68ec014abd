// vm_model: creates an empty real or complex model.
#include "model/velmor_models.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_models.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

void vm_model(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  // Registered before the type word is read: a failure below deletes it with the
  // command's other new objects.
  velmorint_model *mo = new velmorint_model();
  workspace().push_object(mo);
  out.pop().from_object_id(mo->get_id(), MODEL_CLASS_ID);
  if (!in.front().is_string()) throw velmorint_bad_arg("expected a string");
  const std::string word = in.pop().to_string();
  if (check_cmd(word, "real", in, out, 0, 0, 0, 1))
    mo->set(new velmor::model(false));
  else if (check_cmd(word, "complex", in, out, 0, 0, 0, 1))
    mo->set(new velmor::model(true));
  else
    bad_cmd(word);
}

} // namespace velmorint
