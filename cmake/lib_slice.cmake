# Mesh slicers, stored slices, streamlines and the VTK, OpenDX and POS writers.
add_library(vm_slice OBJECT
  src/slice/velmor_dx_export.cc
  src/slice/velmor_export.cc
  src/slice/velmor_mesh_slice.cc
  src/slice/velmor_mesh_slicers.cc
  src/slice/velmor_pos_export.cc
  src/slice/velmor_streamline.cc
)
target_link_libraries(vm_slice PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_slice)
