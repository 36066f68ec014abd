# The legacy brick system: bricks chained into a problem, parameters, model states.
add_library(vm_legacy OBJECT
  src/legacy/velmor_md_blocks.cc
  src/legacy/velmor_mdbrick_constraint.cc
  src/legacy/velmor_mdbrick_dirichlet.cc
  src/legacy/velmor_mdbrick_dynamic_flow.cc
  src/legacy/velmor_mdbrick_linear_pde.cc
  src/legacy/velmor_mdbrick_nonlinear.cc
  src/legacy/velmor_mdbrick_plate.cc
  src/legacy/velmor_mdbrick_solve.cc
  src/legacy/velmor_mdbrick_source.cc
  src/legacy/velmor_model_state.cc
  src/legacy/velmor_modeling.cc
)
target_link_libraries(vm_legacy PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_legacy)
