/*
 * Turns an elementary matrix handle from the host into the shared library descriptor, through a
 * process-wide id table instead of the workspace.
 */
#include "interface/objects/velmorint_eltm.h"

#include "interface/core/velmorint_args.h"

namespace velmorint {

descriptor_id_table<velmor::mat_elem_type> &eltm_id_table() { return process_id_table<velmor::mat_elem_type>(); }

velmor::pmat_elem_type mexarg_in::to_mat_elem_type() const {
  id_type id = 0, cid = 0;
  to_velmor_object(&id, &cid);
  if (cid != ELTM_CLASS_ID) VELMORINT_THROW_BADARG("Argument " << argnum << " should be a elementary matrix descriptor.");
  velmor::pmat_elem_type t = eltm_id_table().at(id);
  // The class can match while the table holds no descriptor for the id, so null is refused here.
  if (!t) VELMORINT_THROW_BADARG("Argument " << argnum << " is not a valid elementary matrix handle");
  return t;
}

} // namespace velmorint
