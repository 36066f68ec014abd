# Sparse-matrix commands: creating, querying and modifying the interface's sparse matrices,
# with the elimination of linear constraints behind the null-space query.
add_library(velmor_constraints OBJECT
  src/velmor_dirichlet_nullspace.cc
)
target_link_libraries(velmor_constraints PUBLIC lavo)
list(APPEND VM_OBJECT_LIBS velmor_constraints)

list(APPEND VM_TESTS
  "velmor_dirichlet_nullspace_test|tests/velmor_dirichlet_nullspace_test.cc"
)

add_library(vm_spmat_commands OBJECT
  interface/src/velmorint_spmat_ops.cc
  interface/src/vm_spmat.cc
  interface/src/vm_spmat_get.cc
  interface/src/vm_spmat_set.cc
)
target_link_libraries(vm_spmat_commands PUBLIC lavo)
list(APPEND VM_OBJECT_LIBS vm_spmat_commands)
list(APPEND VM_TESTS "vm_spmat_test|tests/vm_spmat_test.cc")
list(APPEND VM_BENCHES "velmor_dirichlet_nullspace_bench|bench/velmor_dirichlet_nullspace_bench.cc")
