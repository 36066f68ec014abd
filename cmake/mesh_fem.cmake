# Finite-element spaces (namespace velmor): the space with its numbering and text block.
add_library(velmor_mesh_fem OBJECT
  src/velmor_mesh_fem.cc
  src/velmor_mesh_fem_file.cc
  src/velmor_mesh_fem_pool.cc
  src/velmor_point_locator.cc
  src/velmor_interpolation.cc
  src/velmor_derivatives.cc
  src/velmor_convect.cc
  src/velmor_global_function.cc
  src/velmor_mesh_fem_global_function.cc
  src/velmor_mesh_fem_sum.cc
  src/velmor_partial_mesh_fem.cc
  src/velmor_dofs_from_im.cc
  src/velmor_interpolated_fem.cc
  src/velmor_fem_composite.cc
)
target_include_directories(velmor_mesh_fem PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_mesh_fem)

list(APPEND VM_TESTS
  "velmor_mesh_fem_test|tests/velmor_mesh_fem_test.cc"
  "velmor_point_locator_test|tests/velmor_point_locator_test.cc"
  "velmor_interpolation_test|tests/velmor_interpolation_test.cc"
  "velmor_derivatives_test|tests/velmor_derivatives_test.cc"
  "velmor_global_function_test|tests/velmor_global_function_test.cc"
  "velmor_derived_spaces_test|tests/velmor_derived_spaces_test.cc"
  "velmor_fem_composite_test|tests/velmor_fem_composite_test.cc"
  "velmor_interpolated_fem_test|tests/velmor_interpolated_fem_test.cc"
)
list(APPEND VM_BENCHES "velmor_mesh_fem_bench|bench/velmor_mesh_fem_bench.cc")

# The finite element space commands.
add_library(vm_mesh_fem_commands OBJECT
  interface/src/velmorint_mesh_fem.cc
  interface/src/vm_mesh_fem.cc
  interface/src/vm_mesh_fem_set.cc
  interface/src/vm_mesh_fem_get.cc
  interface/src/velmorint_global_function.cc
  interface/src/vm_global_function.cc
  interface/src/vm_global_function_get.cc
  interface/src/velmorint_compute_fields.cc
)
target_include_directories(vm_mesh_fem_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_mesh_fem_commands)
list(APPEND VM_TESTS "velmorint_compute_fields_test|tests/velmorint_compute_fields_test.cc")
list(APPEND VM_BENCHES "velmor_interpolation_bench|bench/velmor_interpolation_bench.cc")
