# What reads a mesh cut by level sets: integration methods restricted to one side of the
# level sets (or to their zero sets), the enriched element and space whose dofs jump
# across them, and the working simplexes of cut convexes for the slicer.
add_library(velmor_cut_mesh_methods OBJECT
  src/velmor_mesh_im_level_set.cc
  src/velmor_fem_level_set.cc
  src/velmor_mesh_fem_level_set.cc
  src/velmor_mesh_slicer_cut.cc
)
target_include_directories(velmor_cut_mesh_methods PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_cut_mesh_methods)
list(APPEND VM_TESTS
  "velmor_cut_mesh_methods_test|tests/velmor_cut_mesh_methods_test.cc")
