# Meshes: the mesh with its regions, files, measures and refinement, context
# dependencies, regular meshes, composite polynomials on meshes, and the importers.
add_library(vm_mesh OBJECT
  src/mesh/bgeot_mesh.cc
  src/mesh/bgeot_poly_composite.cc
  src/mesh/bgeot_structured_mesh.cc
  src/mesh/velmor_context.cc
  src/mesh/velmor_import.cc
  src/mesh/velmor_mesh.cc
  src/mesh/velmor_mesh_bank.cc
  src/mesh/velmor_mesh_file.cc
  src/mesh/velmor_mesh_measures.cc
  src/mesh/velmor_mesh_region.cc
  src/mesh/velmor_random.cc
  src/mesh/velmor_regular_meshes.cc
)
target_link_libraries(vm_mesh PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_mesh)
