// vm_eltm: the handle of an elementary matrix type, built from a keyword and its operands.
#include <string>

#include "integration/velmor_mat_elem_type.h"
#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_eltm.h"
#include "interface/objects/velmorint_fem.h"
#include "interface/core/velmorint_subcommand.h"

namespace velmorint {

void vm_eltm(mexargs_in &in, mexargs_out &out) {
  using namespace velmor;
  if (in.narg() < 1) throw velmorint_bad_arg("Wrong number of input arguments");
  const std::string cmd = in.pop().to_string();
  term_type_handle t;
  if (check_cmd(cmd, "base", in, out, 1, 1, 0, 1)) t = elementary_term_base(to_fem_pointer(in.pop()));
  else if (check_cmd(cmd, "grad", in, out, 1, 1, 0, 1)) t = elementary_term_grad(to_fem_pointer(in.pop()));
  else if (check_cmd(cmd, "hessian", in, out, 1, 1, 0, 1)) t = elementary_term_hessian(to_fem_pointer(in.pop()));
  else if (check_cmd(cmd, "normal", in, out, 0, 0, 0, 1)) t = elementary_term_unit_normal();
  else if (check_cmd(cmd, "grad_geotrans", in, out, 0, 0, 0, 1)) t = elementary_term_grad_geotrans(false);
  else if (check_cmd(cmd, "grad_geotrans_inv", in, out, 0, 0, 0, 1)) t = elementary_term_grad_geotrans(true);
  else if (check_cmd(cmd, "product", in, out, 2, 2, 0, 1)) {
    term_type_handle a = in.pop().to_mat_elem_type();
    term_type_handle b = in.pop().to_mat_elem_type();
    t = elementary_term_product(a, b);
  } else
    bad_cmd(cmd);
  out.pop().from_object_id(eltm_id_table().id_of(t), ELTM_CLASS_ID);
}

} // namespace velmorint
