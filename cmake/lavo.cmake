# Header-only linear algebra; BLAS for whole dense arrays.
add_library(lavo INTERFACE)
target_include_directories(lavo INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lavo INTERFACE ${OPENBLAS_LIB})

# The parts of lavo compiled once: common template instances, file readers
# and writers, the eigenvalue routines and the range basis.
add_library(lavo_objects OBJECT
  src/lavo_instances.cc
  src/lavo_eig.cc
  src/lavo_harwell_boeing.cc
  src/lavo_matrix_market.cc
  src/lavo_text_line.cc
  src/lavo_range_basis.cc
)
target_link_libraries(lavo_objects PUBLIC lavo)
list(APPEND VM_OBJECT_LIBS lavo_objects)

list(APPEND VM_TESTS
  "lavo_storage_test|tests/lavo_vector_test.cc,tests/lavo_matrix_test.cc,tests/lavo_views_test.cc"
  "lavo_kernels_test|tests/lavo_kernels_test.cc,tests/lavo_mult_test.cc"
  "lavo_dense_test|tests/lavo_lu_test.cc,tests/lavo_eig_test.cc"
  "lavo_files_test|tests/lavo_files_test.cc"
  "lavo_algorithms_test|tests/lavo_range_basis_test.cc,tests/lavo_bfgs_test.cc"
)

# Compared in the same run with Eigen 3 (a benchmark-only dependency).
list(APPEND VM_BENCHES "lavo_bench|bench/lavo_bench.cc")
