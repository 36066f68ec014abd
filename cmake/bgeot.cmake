# Reference geometry (namespace bgeot) and the naming systems.
add_library(bgeot OBJECT
  src/dal_naming_system.cc
  src/bgeot_poly.cc
  src/bgeot_small_dense.cc
  src/bgeot_tensor.cc
  src/bgeot_convex_structure.cc
  src/bgeot_mesh_structure.cc
  src/bgeot_convex_ref.cc
  src/bgeot_convex_ref_simplexified.cc
  src/bgeot_geometric_trans.cc
  src/bgeot_geotrans_precomp.cc
  src/bgeot_geotrans_inv.cc
  src/bgeot_node_tab.cc
  src/bgeot_kdtree.cc
  src/bgeot_rtree.cc
  src/bgeot_mesh.cc
  src/bgeot_imbricated_box.cc
  src/bgeot_poly_composite.cc
  src/bgeot_structured_mesh.cc
)
target_include_directories(bgeot PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS bgeot)

list(APPEND VM_TESTS
  "bgeot_poly_test|tests/bgeot_poly_test.cc"
  "bgeot_naming_system_test|tests/bgeot_naming_system_test.cc"
  "bgeot_tensor_test|tests/bgeot_tensor_test.cc"
  "bgeot_vector_ops_test|tests/bgeot_vector_ops_test.cc"
  "bgeot_convex_structure_test|tests/bgeot_convex_structure_test.cc"
  "bgeot_convex_ref_test|tests/bgeot_convex_ref_test.cc"
  "bgeot_mesh_structure_test|tests/bgeot_mesh_structure_test.cc"
  "bgeot_geometric_trans_test|tests/bgeot_geometric_trans_test.cc"
  "bgeot_geotrans_inv_test|tests/bgeot_geotrans_inv_test.cc"
  "bgeot_node_tab_test|tests/bgeot_node_tab_test.cc"
  "bgeot_kdtree_test|tests/bgeot_kdtree_test.cc"
  "bgeot_rtree_test|tests/bgeot_rtree_test.cc"
  "bgeot_poly_composite_test|tests/bgeot_poly_composite_test.cc"
)
list(APPEND VM_BENCHES "bgeot_bench|bench/bgeot_bench.cc")
# The benchmark replaces the global operator new to count allocations; GCC then flags
# its free() of what operator new returned, which is exactly the pairing intended.
set_source_files_properties(bench/bgeot_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
