# The mesh generator (namespace velmor): signed distances, Delaunay triangulation through
# Qhull's reentrant library, projections, quality and the generation itself; and the
# mesher-object commands.
add_library(velmor_mesher OBJECT
  src/velmor_mesher_distances.cc
  src/velmor_delaunay.cc
  src/velmor_mesher_projection.cc
  src/velmor_mesher_quality.cc
  src/velmor_mesher_build.cc
)
target_include_directories(velmor_mesher PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_mesher)

list(APPEND VM_TESTS
  "velmor_mesher_distances_test|tests/velmor_mesher_distances_test.cc"
  "velmor_delaunay_test|tests/velmor_delaunay_test.cc"
  "velmor_mesher_record_test|tests/velmor_mesher_record_test.cc"
  "velmor_mesher_build_test|tests/velmor_mesher_build_test.cc"
)

add_library(vm_mesher_commands OBJECT
  interface/src/velmorint_mesher_object.cc
  interface/src/vm_mesher_object.cc
  interface/src/vm_mesher_object_get.cc
)
target_include_directories(vm_mesher_commands PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_mesher_commands)
list(APPEND VM_TESTS "vm_mesher_object_test|tests/vm_mesher_object_test.cc")

list(APPEND VM_BENCHES "mesher_bench|bench/mesher_bench.cc")
# gmsh, a benchmark-only tool (scripts/install_bench_tools.sh), meshes the same domains.
find_program(GMSH_PROGRAM gmsh)
if(GMSH_PROGRAM)
  set_source_files_properties(bench/mesher_bench.cc PROPERTIES COMPILE_DEFINITIONS VM_GMSH="${GMSH_PROGRAM}")
endif()
