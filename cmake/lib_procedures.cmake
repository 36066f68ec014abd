# The predefined assembly procedures, Dirichlet conditions and their null space,
# integration across element faces, field norms and error estimates.
add_library(vm_procedures OBJECT
  src/procedures/velmor_Navier_Stokes.cc
  src/procedures/velmor_assembling.cc
  src/procedures/velmor_dirichlet_nullspace.cc
  src/procedures/velmor_error_estimate.cc
  src/procedures/velmor_field_norms.cc
  src/procedures/velmor_fourth_order.cc
  src/procedures/velmor_inter_element.cc
)
target_link_libraries(vm_procedures PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_procedures)
