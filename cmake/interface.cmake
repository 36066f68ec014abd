# The array record, the interruption flag and its solver hook.
add_library(vm_interface OBJECT
  interface/src/vmi_array.cc
  interface/src/velmorint_cancel.cc
  src/velmor_superlu_interrupt.cc
)
list(APPEND VM_OBJECT_LIBS vm_interface)
list(APPEND VM_TESTS "vmi_array_test|tests/vmi_array_test.cc")
