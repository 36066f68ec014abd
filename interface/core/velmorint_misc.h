// Interruption checks and the record creators that report allocation failures.
#ifndef VELMORINT_MISC_H
#define VELMORINT_MISC_H

#include <stdint.h>

#include "interface/core/velmorint_cancel.h"
#include "interface/core/vmi_array.h"

namespace lavo {
class iteration_controller;
}

namespace velmorint {

/// Returns while no interruption is pending; throws velmorint_interrupted once the
/// interruption flag is set (until the next command clears it).
void check_interrupt();
/// The same, in the form of an iteration controller's callback (the controller is unused).
void check_interrupt(const lavo::iteration_controller &);

/// Sets `iter` up for an interruptible solve: rhs norm 1, no iteration limit, noise 0,
/// tolerance `tolerance`, fresh counters, empty name, check_interrupt as callback.
lavo::iteration_controller &set_iteration_interrupt_check(double tolerance,
                                                          lavo::iteration_controller &iter);

/// Record creators that never give a null record: a failed allocation raises a library
/// error ("allocation of ... failed"). The records are the caller's (vmi_array_destroy,
/// then vmi_free).
vmi_array *checked_vmi_array_create(uint32_t ndim, const uint32_t *dims, int32_t type,
                                    int32_t is_complex);
/// Vector form: one dimension n.
vmi_array *checked_vmi_array_create(uint32_t n, int32_t type, int32_t is_complex);
/// Matrix form: m x n.
vmi_array *checked_vmi_array_create(uint32_t m, uint32_t n, int32_t type, int32_t is_complex);
vmi_array *checked_vmi_array_from_string(const char *s);
vmi_array *checked_vmi_array_create_sparse(uint32_t nzmax, uint32_t m, uint32_t n,
                                           int32_t is_complex);

} // namespace velmorint

#endif
