# Integration methods on a mesh (namespace velmor) and the commands on them; the
# Newton-Cotes, rewritten product, quasi-polar and composite methods of the "IM" table.
add_library(velmor_mesh_im OBJECT
  src/velmor_mesh_im.cc
  src/velmor_integration_nc.cc
  src/velmor_integration_quasi_polar.cc
  src/velmor_integration_composite.cc
)
target_include_directories(velmor_mesh_im PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_mesh_im)
list(APPEND VM_TESTS
  "velmor_mesh_im_test|tests/velmor_mesh_im_test.cc"
  "velmor_integration_nc_test|tests/velmor_integration_nc_test.cc"
  "velmor_integration_composite_test|tests/velmor_integration_composite_test.cc"
)

add_library(vm_mesh_im_commands OBJECT
  interface/src/velmorint_mesh_im.cc
  interface/src/vm_mesh_im.cc
  interface/src/vm_mesh_im_get.cc
  interface/src/vm_mesh_im_set.cc
)
target_include_directories(vm_mesh_im_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_mesh_im_commands)
list(APPEND VM_TESTS "velmorint_mesh_im_test|tests/velmorint_mesh_im_test.cc")

# The C1 composite elements (HCT, QUADC1 and their reduced forms).
add_library(velmor_fem_c1 OBJECT src/velmor_fem_hct.cc)
target_include_directories(velmor_fem_c1 PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_fem_c1)
list(APPEND VM_TESTS "velmor_fem_hct_test|tests/velmor_fem_hct_test.cc")
