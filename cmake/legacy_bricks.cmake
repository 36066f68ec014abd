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
