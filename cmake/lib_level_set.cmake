# Level sets, meshes cut by them, their integration methods, enriched spaces and
# the slicer through a cut mesh.
add_library(vm_level_set OBJECT
  src/level_set/velmor_fem_level_set.cc
  src/level_set/velmor_integration_quasi_polar.cc
  src/level_set/velmor_level_set.cc
  src/level_set/velmor_level_set_global_function.cc
  src/level_set/velmor_mesh_fem_level_set.cc
  src/level_set/velmor_mesh_im_level_set.cc
  src/level_set/velmor_mesh_level_set.cc
  src/level_set/velmor_mesh_level_set_cut.cc
  src/level_set/velmor_cut_vertex_frame.cc
  src/level_set/velmor_cut_closure.cc
  src/level_set/velmor_cut_point_table.cc
  src/level_set/velmor_cut_sampling_grid.cc
  src/level_set/velmor_cut_sample_projection.cc
  src/level_set/velmor_mesh_slicer_cut.cc
)
target_link_libraries(vm_level_set PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_level_set)
