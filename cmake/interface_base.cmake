# Interface core basics: error classes and configuration, interruption checks and
# checked record creators, typed array views over records.
add_library(vm_interface_base OBJECT
  interface/src/velmorint.cc
  interface/src/velmorint_misc.cc
  interface/src/velmorint_arrays.cc
)
target_include_directories(vm_interface_base PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_interface_base)

list(APPEND VM_TESTS
  "velmorint_test|tests/velmorint_test.cc"
  "velmorint_misc_test|tests/velmorint_misc_test.cc"
  "velmorint_arrays_test|tests/velmorint_arrays_test.cc"
)
