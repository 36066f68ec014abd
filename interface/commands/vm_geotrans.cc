// vm_geotrans: the handle of the geometric transformation of a given name.
#include "geometry/bgeot_geometric_trans.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/core/velmorint_id_tables.h"

namespace velmorint {

void vm_geotrans(mexargs_in &in, mexargs_out &out) {
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  const std::string name = in.pop().to_string();
  bgeot::pgeometric_trans pgt = bgeot::geotrans_from_name(name);
  const id_type id = geotrans_id_table().id_of(pgt);
  out.pop().from_object_id(id, GEOTRANS_CLASS_ID);
}

} // namespace velmorint
