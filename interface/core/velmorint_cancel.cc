#include "interface/core/velmorint_cancel.h"

#include <csignal>

namespace {
// Written whole from an interrupt handler, read at the computations' check points.
volatile std::sig_atomic_t cancel_flag = 0;
} // namespace

int is_cancel_flag_set(void) { return cancel_flag; }

void set_cancel_flag(int v) { cancel_flag = v; }
