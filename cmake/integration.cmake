# Integration methods (namespace velmor): exact, approximate, Gauss and tabulated rules,
# the "IM" naming table, and the commands on integration methods.
add_library(velmor_integration OBJECT
  src/velmor_integration.cc
  src/velmor_integration_gauss.cc
  src/velmor_integration_tables.cc
)
target_include_directories(velmor_integration PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_integration)

list(APPEND VM_TESTS
  "velmor_integration_test|tests/velmor_integration_test.cc"
  "velmor_integration_rules_test|tests/velmor_integration_rules_test.cc"
)
list(APPEND VM_BENCHES "velmor_integration_bench|bench/velmor_integration_bench.cc")

# The commands on integration methods.
add_library(vm_integ_commands OBJECT
  interface/src/vm_integ.cc
  interface/src/vm_integ_get.cc
)
list(APPEND VM_OBJECT_LIBS vm_integ_commands)
list(APPEND VM_TESTS "vm_integ_test|tests/vm_integ_test.cc")
