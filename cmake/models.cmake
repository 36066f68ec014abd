# The model: variables and data, bricks and their terms, assembly of the global system,
# its solvers (linear solvers, line searches, Newton) and the model commands.
add_library(vm_models OBJECT
  src/velmor_models.cc
  src/velmor_model_solvers.cc
  src/velmor_model_bricks.cc
  src/velmor_model_pointwise.cc
  src/velmor_model_dirichlet.cc
)
target_link_libraries(vm_models PUBLIC lavo)
list(APPEND VM_OBJECT_LIBS vm_models)

list(APPEND VM_TESTS
  "velmor_models_test|tests/velmor_models_test.cc,tests/velmor_model_solvers_test.cc,tests/velmor_model_time_test.cc,tests/velmor_model_bricks_test.cc,tests/velmor_model_pointwise_test.cc,tests/velmor_model_dirichlet_test.cc"
)

add_library(vm_model_commands OBJECT
  interface/src/velmorint_models.cc
  interface/src/vm_model.cc
  interface/src/vm_model_get.cc
  interface/src/vm_model_set.cc
)
target_link_libraries(vm_model_commands PUBLIC lavo)
target_include_directories(vm_model_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_model_commands)
list(APPEND VM_TESTS "vm_model_test|tests/vm_model_test.cc")

list(APPEND VM_BENCHES "model_bench|bench/model_bench.cc")
