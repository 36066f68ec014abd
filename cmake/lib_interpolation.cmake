# Interpolation between spaces and meshes, derivatives, convection, point location.
add_library(vm_interpolation OBJECT
  src/interpolation/velmor_convect.cc
  src/interpolation/velmor_derivatives.cc
  src/interpolation/velmor_interpolation.cc
  src/interpolation/velmor_point_locator.cc
)
target_link_libraries(vm_interpolation PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_interpolation)
