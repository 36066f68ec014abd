# Meshes generated from signed distances, and Delaunay triangulation.
add_library(vm_mesher OBJECT
  src/mesher/velmor_delaunay.cc
  src/mesher/velmor_mesher_build.cc
  src/mesher/velmor_mesher_distances.cc
  src/mesher/velmor_mesher_level_set.cc
  src/mesher/velmor_mesher_projection.cc
  src/mesher/velmor_mesher_quality.cc
)
target_link_libraries(vm_mesher PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_mesher)
