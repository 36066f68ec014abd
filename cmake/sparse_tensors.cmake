# Sparse tensors (namespace bgeot): masks, shapes, views, the joint iterator and the
# tensor reduction of the assembly language.
add_library(bgeot_sparse_tensors OBJECT
  src/bgeot_sparse_tensors.cc
  src/bgeot_sparse_tensor_iterator.cc
  src/bgeot_tensor_reduction.cc
)
target_include_directories(bgeot_sparse_tensors PUBLIC ${PROJECT_SOURCE_DIR}/src)
# The reduction's contiguous runs have lengths known only at run time: let the compiler
# vectorise them with a scalar tail, which -O2's cheapest cost model does not.
set_source_files_properties(src/bgeot_tensor_reduction.cc PROPERTIES COMPILE_OPTIONS -fvect-cost-model=dynamic)
list(APPEND VM_OBJECT_LIBS bgeot_sparse_tensors)

list(APPEND VM_TESTS
  "bgeot_sparse_tensors_test|tests/bgeot_sparse_tensors_test.cc,tests/bgeot_sparse_tensor_iterator_test.cc"
  "bgeot_tensor_reduction_test|tests/bgeot_tensor_reduction_test.cc"
)


# Compared in the same run with Eigen's tensor contraction (a benchmark-only dependency).
list(APPEND VM_BENCHES "bgeot_sparse_tensors_bench|bench/bgeot_sparse_tensors_bench.cc")
# The benchmark replaces the global operator new to count allocations; GCC then flags
# its free() of what operator new returned, which is exactly the pairing intended.
set_source_files_properties(bench/bgeot_sparse_tensors_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
