# The predefined assembly procedures and Dirichlet constraints.
add_library(velmor_asm_procedures OBJECT
  src/velmor_assembling.cc
  src/velmor_fourth_order.cc
  src/velmor_linearized_plates.cc
  src/velmor_nonlinear_elasticity.cc
  src/velmor_Navier_Stokes.cc
  src/velmor_plasticity.cc
)
target_include_directories(velmor_asm_procedures PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_asm_procedures)
list(APPEND VM_TESTS "velmor_assembling_test|tests/velmor_assembling_test.cc,tests/velmor_fourth_order_test.cc")
