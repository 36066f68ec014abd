// Handles of elementary matrix types read back through the id table.
#include <gtest/gtest.h>

#include "interface/core/velmorint.h"
#include "interface/core/velmorint_args.h"
#include "interface/objects/velmorint_eltm.h"
#include "vmi_test_records.h"

namespace {

using namespace velmorint;

// Two descriptors take consecutive ids from the shared id table, then a mexargs_in reads one good
// handle and three bad ones back in argument order. A repeated request must return the same id,
// and the second descriptor must get the id after it.
TEST(EltmHandles, ReadBackThroughTheIdTable) {
  velmor::term_type_handle n = velmor::elementary_term_unit_normal();
  const id_type id = eltm_id_table().id_of(n);
  EXPECT_EQ(eltm_id_table().id_of(n), id);
  EXPECT_EQ(eltm_id_table().id_of(velmor::elementary_term_grad_geotrans(false)), id + 1);
  testrec::records rec;
  const vmi_array *args[] = {rec.handle(id, ELTM_CLASS_ID), rec.handle(id + 2, ELTM_CLASS_ID),
                             rec.handle(id, FEM_CLASS_ID), rec.num(id)};
  mexargs_in in(4, args);
  EXPECT_EQ(in.pop().to_mat_elem_type(), n);
  const char *const errors[] = {
      "Argument 2 is not a valid elementary matrix handle",
      "Argument 3 should be a elementary matrix descriptor.",
      "wrong type for argument 4: expecting a velmor object, got a DOUBLE",
  };
  // Each call pops the next argument, so the messages must stay in the order of args, from
  // argument 2 on.
  for (const char *e : errors) EXPECT_EQ(testrec::error_of([&] { in.pop().to_mat_elem_type(); }), e);
}

} // namespace
