# Models: variables, data, the brick framework, the standard and mechanics bricks,
# and the model solvers.
add_library(vm_model OBJECT
  src/model/velmor_model_bricks.cc
  src/model/velmor_model_dirichlet.cc
  src/model/velmor_model_fourth_order.cc
  src/model/velmor_model_nonlinear_elasticity.cc
  src/model/velmor_model_plasticity.cc
  src/model/velmor_model_pointwise.cc
  src/model/velmor_model_solvers.cc
  src/model/velmor_models.cc
)
target_link_libraries(vm_model PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_model)
