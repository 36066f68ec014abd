# Quantities computed from fields: faces shared by two convexes, the jump error estimate,
# the norms, and the computation command.
add_library(velmor_field_measures OBJECT
  src/velmor_inter_element.cc
  src/velmor_error_estimate.cc
  src/velmor_field_norms.cc
)
target_include_directories(velmor_field_measures PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_field_measures)

list(APPEND VM_TESTS
  "velmor_field_measures_test|tests/velmor_inter_element_test.cc,tests/velmor_field_norms_test.cc"
)

add_library(vm_compute_command OBJECT
  interface/src/vm_compute.cc
)
target_include_directories(vm_compute_command PUBLIC ${PROJECT_SOURCE_DIR}/interface/src ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS vm_compute_command)
list(APPEND VM_BENCHES "compute_bench|bench/compute_bench.cc")
