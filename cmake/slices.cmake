# Slices and export (namespace velmor): the mesh slicer and its actions, stored slices.
add_library(velmor_slices OBJECT
  src/velmor_mesh_slicers.cc
  src/velmor_mesh_slice.cc
  src/velmor_export.cc
  src/velmor_pos_export.cc
  src/velmor_streamline.cc
  src/velmor_dx_export.cc
)
target_include_directories(velmor_slices PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_slices)

list(APPEND VM_TESTS
  "velmor_mesh_slice_test|tests/velmor_mesh_slice_test.cc"
  "velmor_export_test|tests/velmor_export_test.cc"
)

# The slice commands and the export helpers of the mesh, space and slice commands.
add_library(vm_slice_commands OBJECT
  interface/src/velmorint_mesh_slice.cc
  interface/src/velmorint_export.cc
  interface/src/vm_slice.cc
  interface/src/vm_slice_get.cc
  interface/src/vm_slice_set.cc
)
target_include_directories(vm_slice_commands PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_slice_commands)

list(APPEND VM_BENCHES "velmor_slice_bench|bench/velmor_slice_bench.cc")
