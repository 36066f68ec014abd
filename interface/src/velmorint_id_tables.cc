#include "velmorint_id_tables.h"

#include "velmor/bgeot_convex_structure.h"
#include "velmor/bgeot_geometric_trans.h"

namespace velmorint {

// Another descriptor type gets its table the same way, in one line, once it exists.
descriptor_id_table<bgeot::convex_structure> &convex_structure_id_table() {
  return process_id_table<bgeot::convex_structure>();
}

descriptor_id_table<bgeot::geometric_trans> &geotrans_id_table() { return process_id_table<bgeot::geometric_trans>(); }

} // namespace velmorint
