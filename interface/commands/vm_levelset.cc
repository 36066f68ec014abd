// vm_levelset: a level set of degree 1 to 20 on a mesh, with an optional secondary
// function ("ws" / "with_secondary"), its values optionally given by formulas.
#include <memory>
#include <string>

#include "level_set/velmor_level_set.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_levelset.h"
#include "interface/objects/velmorint_mesh.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

namespace {
bool is_secondary_keyword(const std::string &s) {
  return cmd_strmatch(s, "ws") || cmd_strmatch(s, "with_secondary");
}
} // namespace

void vm_levelset(mexargs_in &in, mexargs_out &out) {
  check_counts("LevelSet", in, out, 2, 4, 0, 1);
  velmorint_mesh *mo = to_velmorint_mesh(in.pop());
  const int degree = in.pop().to_integer(1, 20);
  std::string f1, f2;
  bool with_secondary = false;
  if (in.remaining() && in.front().is_string()) f1 = in.pop().to_string();
  if (is_secondary_keyword(f1)) {
    with_secondary = true;
    f1.clear();
  } else if (in.remaining() && in.front().is_string()) {
    f2 = in.pop().to_string();
    with_secondary = true;
    if (is_secondary_keyword(f2)) f2.clear();
  }
  std::unique_ptr<velmor::level_set> ls(new velmor::level_set(mo->mesh(), std::uint8_t(degree), with_secondary));
  // Once wrapped the workspace owns it, and deletes it if a formula below fails.
  velmorint_levelset *lo = velmorint_levelset::find_or_wrap(ls.release());
  if (!f1.empty()) lo->values_from_formula(f1, 0);
  if (!f2.empty()) lo->values_from_formula(f2, 1);
  workspace().add_used_by(lo, mo);
  out.pop().from_object_id(lo->get_id(), LEVELSET_CLASS_ID);
}

} // namespace velmorint
