# Legacy bricks: the brick base and its parameters, the legacy model state with its
# reduction, the constraint brick and the legacy solve.
add_library(vm_legacy_bricks OBJECT
  src/velmor_modeling.cc
  src/velmor_model_state.cc
  src/velmor_md_blocks.cc
  src/velmor_mdbrick_constraint.cc
  src/velmor_mdbrick_dirichlet.cc
  src/velmor_mdbrick_linear_pde.cc
  src/velmor_mdbrick_source.cc
  src/velmor_mdbrick_solve.cc
)
target_link_libraries(vm_legacy_bricks PUBLIC lavo)
list(APPEND VM_OBJECT_LIBS vm_legacy_bricks)

list(APPEND VM_TESTS
  "velmor_modeling_test|tests/velmor_modeling_test.cc,tests/velmor_mdbrick_constraint_test.cc,tests/velmor_legacy_bricks_test.cc,tests/velmor_mdbrick_solve_test.cc"
)

add_library(vm_legacy_commands OBJECT
  interface/src/velmorint_mdbrick.cc
  interface/src/vm_mdbrick.cc
  interface/src/vm_mdbrick_get.cc
  interface/src/vm_mdbrick_set.cc
  interface/src/vm_mdstate.cc
  interface/src/vm_mdstate_get.cc
  interface/src/vm_mdstate_set.cc
)
target_link_libraries(vm_legacy_commands PUBLIC lavo)
target_include_directories(vm_legacy_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_legacy_commands)

list(APPEND VM_BENCHES "legacy_bench|bench/legacy_bench.cc")
