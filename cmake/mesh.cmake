# Meshes (namespace velmor): the token and parameter reader, context dependencies,
# regions, the mesh with its file, measures and refinement, regular meshes and importers;
# and the mesh, geometric-transformation and convex-structure commands.
add_library(velmor_mesh OBJECT
  src/bgeot_ftool.cc
  src/velmor_context.cc
  src/velmor_mesh_region.cc
  src/velmor_mesh.cc
  src/velmor_mesh_file.cc
  src/velmor_mesh_measures.cc
  src/velmor_mesh_bank.cc
  src/velmor_regular_meshes.cc
  src/velmor_random.cc
  src/velmor_import.cc
)
target_include_directories(velmor_mesh PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_mesh)

list(APPEND VM_TESTS
  "bgeot_ftool_test|tests/bgeot_ftool_test.cc"
  "velmor_context_test|tests/velmor_context_test.cc"
  "velmor_mesh_region_test|tests/velmor_mesh_region_test.cc"
  "velmor_mesh_test|tests/velmor_mesh_test.cc"
  "velmor_mesh_file_test|tests/velmor_mesh_file_test.cc"
  "velmor_mesh_measures_test|tests/velmor_mesh_measures_test.cc"
  "velmor_mesh_bank_test|tests/velmor_mesh_bank_test.cc"
  "velmor_regular_meshes_test|tests/velmor_regular_meshes_test.cc"
)

add_library(vm_mesh_commands OBJECT
  interface/src/velmorint_mesh.cc
  interface/src/velmorint_mesh_misc.cc
  interface/src/vm_mesh.cc
  interface/src/vm_mesh_get.cc
  interface/src/vm_mesh_set.cc
  interface/src/vm_geotrans.cc
  interface/src/vm_geotrans_get.cc
  interface/src/vm_cvstruct_get.cc
)
target_include_directories(vm_mesh_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_mesh_commands)
list(APPEND VM_TESTS
  "velmor_import_test|tests/velmor_import_test.cc"
  "velmorint_mesh_test|tests/velmorint_mesh_test.cc"
)
list(APPEND VM_BENCHES "mesh_bench|bench/mesh_bench.cc")
# The benchmark replaces the global operator new to count allocations (see bgeot.cmake).
set_source_files_properties(bench/mesh_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
