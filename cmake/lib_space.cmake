# Finite-element spaces and integration methods on meshes, with the elements and
# methods built on them (composite, interpolated, global functions).
add_library(vm_space OBJECT
  src/space/velmor_dofs_from_im.cc
  src/space/velmor_fem_composite.cc
  src/space/velmor_global_function.cc
  src/space/velmor_integration_composite.cc
  src/space/velmor_interpolated_fem.cc
  src/space/velmor_mesh_fem.cc
  src/space/velmor_mesh_fem_file.cc
  src/space/velmor_mesh_fem_global_function.cc
  src/space/velmor_mesh_fem_pool.cc
  src/space/velmor_mesh_fem_sum.cc
  src/space/velmor_mesh_im.cc
  src/space/velmor_partial_mesh_fem.cc
)
target_link_libraries(vm_space PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_space)
