/*
 * Keeps one workspace wrapper per finite element, found by the element's address, and turns host
 * handles back into that wrapper or its element.
 */
#include "interface/objects/velmorint_fem.h"

#include <memory>

#include "space/velmor_interpolated_fem.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"

namespace velmorint {

velmorint_pfem *velmorint_pfem::find_or_wrap(const velmor::pfem &pf, unsigned flags) {
  // When the element is already wrapped, the flags argument has no effect.
  if (velmor_object *o = workspace().object_of_key(pf.get())) {
    auto *w = dynamic_cast<velmorint_pfem *>(o);
    if (!w) VELMORINT_INTERNAL_ERROR;
    return w;
  }
  std::unique_ptr<velmorint_pfem> w(new velmorint_pfem(pf));
  // Without this key a later lookup would miss the wrapper and wrap the element again.
  w->set_ikey(pf.get());
  w->set_flags(flags);
  workspace().push_object(w.get());
  return w.release();
}

std::size_t velmorint_pfem::memory_size() const { return velmor::interpolated_fem_memory_size(pf_); }

velmorint_pfem *to_fem(const mexarg_in &in) {
  id_type id, cid;
  in.to_velmor_object(&id, &cid);
  // Ids of other classes can come from separate tables, so the class is tested before the
  // workspace lookup.
  if (cid != FEM_CLASS_ID) VELMORINT_THROW_BADARG("Argument " << in.argnum << " should be a fem descriptor");
  auto *w = dynamic_cast<velmorint_pfem *>(workspace().object(id, name_of_velmorint_class_id(FEM_CLASS_ID)));
  if (!w) VELMORINT_INTERNAL_ERROR;
  return w;
}

velmor::pfem to_fem_pointer(const mexarg_in &in) { return to_fem(in)->pfem(); }

} // namespace velmorint
