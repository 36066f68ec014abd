# Reference geometry: polynomials, convex structures and convexes of reference,
# geometric transformations and their inversion, point tables, kd-trees and r-trees.
add_library(vm_geometry OBJECT
  src/geometry/bgeot_convex_ref.cc
  src/geometry/bgeot_convex_ref_simplexified.cc
  src/geometry/bgeot_convex_structure.cc
  src/geometry/bgeot_geometric_trans.cc
  src/geometry/bgeot_geotrans_inv.cc
  src/geometry/bgeot_geotrans_precomp.cc
  src/geometry/bgeot_imbricated_box.cc
  src/geometry/bgeot_kdtree.cc
  src/geometry/bgeot_mesh_structure.cc
  src/geometry/bgeot_node_tab.cc
  src/geometry/bgeot_poly.cc
  src/geometry/bgeot_rtree.cc
  src/geometry/bgeot_small_dense.cc
  src/geometry/bgeot_tensor.cc
)
target_link_libraries(vm_geometry PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_geometry)
