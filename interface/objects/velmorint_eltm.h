// Elementary matrix types as the host sees them: shared library descriptors, not
// workspace objects, numbered by one process-wide id table (handles of class vmEltm).
#ifndef VELMORINT_ELTM_H
#define VELMORINT_ELTM_H

#include "integration/velmor_mat_elem_type.h"
#include "interface/core/velmorint_id_tables.h"

namespace velmorint {

/// The ids of elementary matrix types: from 0 upward in order of first appearance, never
/// reused; the table keeps every type it numbered alive until unload.
descriptor_id_table<velmor::mat_elem_type> &eltm_id_table();

} // namespace velmorint

#endif
