# Linear solvers and preconditioners: the preconditioner instances, the SuperLU connection,
# the interface's preconditioner object and the precond, precond_get and linsolve commands.
add_library(vm_solvers OBJECT
  src/lavo_precond.cc
  src/velmor_superlu.cc
)
target_link_libraries(vm_solvers PUBLIC lavo)
target_include_directories(vm_solvers PRIVATE ${SUPERLU_INCLUDE})
list(APPEND VM_OBJECT_LIBS vm_solvers)

list(APPEND VM_TESTS
  "lavo_precond_test|tests/lavo_tri_solve_test.cc,tests/lavo_precond_test.cc"
  "lavo_solvers_test|tests/lavo_solvers_test.cc"
  "velmor_superlu_test|tests/velmor_superlu_test.cc"
)

add_library(vm_solver_commands OBJECT
  interface/src/velmorint_precond.cc
  interface/src/vm_precond.cc
  interface/src/vm_precond_get.cc
  interface/src/vm_linsolve.cc
)
target_link_libraries(vm_solver_commands PUBLIC lavo)
target_include_directories(vm_solver_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_solver_commands)
list(APPEND VM_TESTS "vm_solvers_test|tests/vm_solvers_test.cc")

# UMFPACK (SuiteSparse) is a benchmark-only reference, found only when benchmarks are built.
if(VM_BENCH)
  find_library(UMFPACK_LIB umfpack REQUIRED)
  list(APPEND VM_BENCHES "solver_bench|bench/solver_bench.cc,bench/solver_direct.c")
  # The benchmark targets are made once every fragment is read.
  cmake_language(DEFER CALL target_link_libraries solver_bench PRIVATE ${UMFPACK_LIB})
endif()
