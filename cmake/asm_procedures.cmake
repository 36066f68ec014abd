# The predefined assembly procedures and Dirichlet constraints.
add_library(velmor_asm_procedures OBJECT
  src/velmor_assembling.cc
  src/velmor_fourth_order.cc
)
target_include_directories(velmor_asm_procedures PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_asm_procedures)
list(APPEND VM_TESTS "velmor_assembling_test|tests/velmor_assembling_test.cc")
