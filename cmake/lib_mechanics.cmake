# Hyperelastic laws, plasticity and plates: laws and their assembly terms.
add_library(vm_mechanics OBJECT
  src/mechanics/velmor_linearized_plates.cc
  src/mechanics/velmor_mechanics_procedures.cc
  src/mechanics/velmor_nonlinear_elasticity.cc
  src/mechanics/velmor_plasticity.cc
)
target_link_libraries(vm_mechanics PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_mechanics)
