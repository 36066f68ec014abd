# Integration methods named by strings, and elementary matrices.
add_library(vm_integration OBJECT
  src/integration/velmor_integration.cc
  src/integration/velmor_integration_gauss.cc
  src/integration/velmor_integration_nc.cc
  src/integration/velmor_integration_tables.cc
  src/integration/velmor_mat_elem.cc
  src/integration/velmor_mat_elem_type.cc
)
target_link_libraries(vm_integration PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_integration)
