# The element catalogue: products and hierarchical elements, Lagrange variants, vector
# elements and elements with derivative dofs, registered in the "FEM" table.
add_library(velmor_fem_catalogue OBJECT
  src/velmor_fem_builders.cc
  src/velmor_fem_product.cc
  src/velmor_fem_lagrange_variants.cc
  src/velmor_fem_vector.cc
  src/velmor_fem_hermite.cc
)
target_include_directories(velmor_fem_catalogue PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_fem_catalogue)

list(APPEND VM_TESTS
  "velmor_fem_catalogue_test|tests/velmor_fem_catalogue_test.cc"
)
list(APPEND VM_BENCHES "velmor_fem_catalogue_bench|bench/velmor_fem_catalogue_bench.cc")
# The benchmark counts allocations through its own global operator new.
set_source_files_properties(bench/velmor_fem_catalogue_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
