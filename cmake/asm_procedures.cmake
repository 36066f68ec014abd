# The predefined assembly procedures and Dirichlet constraints (the checks of the
# nonlinear, plasticity and plate procedures sit with their terms, in nonlinear_mechanics).
add_library(velmor_asm_procedures OBJECT
  src/velmor_assembling.cc
  src/velmor_fourth_order.cc
  src/velmor_Navier_Stokes.cc
)
target_include_directories(velmor_asm_procedures PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_asm_procedures)
list(APPEND VM_TESTS "velmor_assembling_test|tests/velmor_assembling_test.cc,tests/velmor_fourth_order_test.cc")

# The procedures over the interface's arrays and the Dirichlet driver of vm_asm.
add_library(vm_asm_procedures OBJECT interface/src/velmorint_asm_procedures.cc)
target_include_directories(vm_asm_procedures PUBLIC ${PROJECT_SOURCE_DIR}/interface/src ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS vm_asm_procedures)
list(APPEND VM_BENCHES "asm_bench_procedures|bench/asm_bench_procedures.cc")
list(APPEND VM_TESTS "velmorint_asm_procedures_test|tests/velmorint_asm_procedures_test.cc")
