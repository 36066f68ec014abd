/*
 * Turns two conditions that would otherwise be plain return values into exceptions: a set cancel
 * flag and a null record from an allocator. A solve polls the flag through its controller's
 * callback, so an interruption unwinds out of the running solve. The creators forward their
 * arguments, test the result and put the requested shape into the error text.
 */
#include "interface/core/velmorint_misc.h"

#include <cstring>

#include "lavo/lavo_iter.h"
#include "interface/core/velmorint.h"

namespace velmorint {

void check_interrupt() {
  if (is_cancel_flag_set()) throw velmorint_interrupted();
}

void check_interrupt(const lavo::iteration_controller &) { check_interrupt(); }

lavo::iteration_controller &set_iteration_interrupt_check(double tolerance,
                                                          lavo::iteration_controller &iter) {
  // Assigning a fresh controller discards the previous callback and settings, so the norm and the
  // callback have to be set after it.
  iter = lavo::iteration_controller(tolerance, 0, lavo::iteration_controller::no_limit);
  iter.set_rhsnorm(1.0);
  // The parameter type of set_callback picks the overload that takes a controller.
  iter.set_callback(check_interrupt);
  return iter;
}

vmi_array *checked_vmi_array_create(uint32_t ndim, const uint32_t *dims, int32_t type,
                                    int32_t is_complex) {
  // A null dims is accepted for zero dimensions, where there is nothing to read from it.
  if (ndim > 0 && dims == nullptr) LAVO_THROW_ERROR("");
  vmi_array *t = vmi_array_create(ndim, dims, type, is_complex);
  if (!t)
    LAVO_THROW_ERROR("allocation of " << ndim << "-array of " << vmi_type_name(type, is_complex)
                                      << " failed\n");
  return t;
}

vmi_array *checked_vmi_array_create(uint32_t n, int32_t type, int32_t is_complex) {
  // The by-value parameter doubles as a dimension array of one element.
  vmi_array *t = vmi_array_create(1, &n, type, is_complex);
  if (!t)
    LAVO_THROW_ERROR("allocation of vector of " << n << " " << vmi_type_name(type, is_complex)
                                                << " failed\n");
  return t;
}

vmi_array *checked_vmi_array_create(uint32_t m, uint32_t n, int32_t type, int32_t is_complex) {
  const uint32_t dims[2] = {m, n};
  vmi_array *t = vmi_array_create(2, dims, type, is_complex);
  if (!t)
    LAVO_THROW_ERROR("allocation of a " << m << "x" << n << " matrix of "
                                        << vmi_type_name(type, is_complex) << " failed\n");
  return t;
}

vmi_array *checked_vmi_array_from_string(const char *s) {
  // Tested first because the failure message below also takes the length of s.
  if (!s) VELMORINT_INTERNAL_ERROR;
  vmi_array *t = vmi_array_from_string(s);
  if (!t) LAVO_THROW_ERROR("allocation of a string of length " << std::strlen(s) << " failed\n");
  return t;
}

vmi_array *checked_vmi_array_create_sparse(uint32_t nzmax, uint32_t m, uint32_t n,
                                           int32_t is_complex) {
  vmi_array *t = vmi_array_create_sparse(nzmax, m, n, is_complex);
  if (!t)
    LAVO_THROW_ERROR("allocation of sparse(m=" << m << ", n=" << n << ", nzmax=" << nzmax
                                               << ") failed\n");
  return t;
}

} // namespace velmorint
