#include "lavo/velmor_superlu_interrupt.h"

namespace {
// Read from an interrupt handler too: keep the load a single volatile access.
velmor_interrupt_test volatile interrupt_test = nullptr;
} // namespace

void set_superlu_interrupt_callback(velmor_interrupt_test test) { interrupt_test = test; }

int handle_velmor_callback(void) {
  velmor_interrupt_test test = interrupt_test;
  return test ? test() : 0;
}
