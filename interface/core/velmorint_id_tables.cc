/*
 * Hands out the process-wide descriptor tables by type and turns a command argument back into an
 * integration method; a slot number means something only within its own class's table, so the
 * class id is compared before the slot is looked up.
 */
#include "interface/core/velmorint_id_tables.h"

#include "geometry/bgeot_convex_structure.h"
#include "geometry/bgeot_geometric_trans.h"
#include "integration/velmor_integration.h"
#include "interface/core/velmorint_args.h"

namespace velmorint {

// Another descriptor type gets its table the same way, in one line, once it exists.
descriptor_id_table<bgeot::convex_structure> &convex_structure_id_table() {
  return process_id_table<bgeot::convex_structure>();
}

descriptor_id_table<bgeot::geometric_trans> &geotrans_id_table() { return process_id_table<bgeot::geometric_trans>(); }
descriptor_id_table<velmor::integration_method> &integration_method_id_table() {
  return process_id_table<velmor::integration_method>();
}

// A slot that holds nothing gives an empty reference, which becomes an argument error here, so
// callers get a non-null method.
velmor::pintegration_method mexarg_in::to_integration_method() const {
  id_type id = 0, cid = 0;
  to_velmor_object(&id, &cid);
  if (cid != INTEG_CLASS_ID) VELMORINT_THROW_BADARG("Argument " << argnum << " should be an integration method descriptor");
  velmor::pintegration_method pim = integration_method_id_table().at(id);
  if (!pim) VELMORINT_THROW_BADARG("Argument " << argnum << " is not a valid integration method handle");
  return pim;
}

} // namespace velmorint
