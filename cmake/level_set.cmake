# Level sets (namespace velmor): the level set, its restriction to a convex as a signed
# distance, and the global function of level-set coordinates.
add_library(velmor_level_set OBJECT
  src/velmor_mesher_level_set.cc
  src/velmor_level_set.cc
  src/velmor_level_set_global_function.cc
  src/velmor_mesh_level_set.cc
  src/velmor_mesh_level_set_cut.cc
)
target_include_directories(velmor_level_set PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_level_set)
list(APPEND VM_TESTS
  "velmor_level_set_test|tests/velmor_level_set_test.cc"
  "velmor_mesh_level_set_test|tests/velmor_mesh_level_set_test.cc")

# The level-set and cut-mesh commands.
add_library(vm_levelset_commands OBJECT
  interface/src/velmorint_levelset.cc
  interface/src/vm_levelset.cc
  interface/src/vm_levelset_get.cc
  interface/src/vm_levelset_set.cc
  interface/src/velmorint_mesh_levelset.cc
  interface/src/vm_mesh_levelset.cc
  interface/src/vm_mesh_levelset_get.cc
  interface/src/vm_mesh_levelset_set.cc
)
target_include_directories(vm_levelset_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_levelset_commands)
list(APPEND VM_BENCHES "level_set_bench|bench/level_set_bench.cc")
