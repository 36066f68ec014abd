# Containers, stored objects, errors (namespace dal and the library's error layer),
# singletons and the small-vector pool.
add_library(dal OBJECT
  src/lavo_error.cc
  src/dal_bit_vector.cc
  src/dal_singleton.cc
  src/dal_static_stored_objects.cc
  src/bgeot_small_vector.cc
)
target_include_directories(dal PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS dal)

list(APPEND VM_TESTS
  "lavo_error_test|tests/lavo_error_test.cc"
  "dal_basic_test|tests/dal_basic_test.cc"
  "dal_bit_vector_test|tests/dal_bit_vector_test.cc"
  "dal_tree_sorted_test|tests/dal_tree_sorted_test.cc"
  "dal_singleton_test|tests/dal_singleton_test.cc"
  "dal_static_stored_objects_test|tests/dal_static_stored_objects_test.cc"
  "bgeot_small_vector_test|tests/bgeot_small_vector_test.cc"
  "lavo_iter_test|tests/lavo_iter_test.cc"
)
list(APPEND VM_BENCHES "dal_bench|bench/dal_bench.cc")
