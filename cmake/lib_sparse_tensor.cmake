# Sparse tensors, their iterators and reductions.
add_library(vm_sparse_tensor OBJECT
  src/sparse_tensor/bgeot_sparse_tensor_iterator.cc
  src/sparse_tensor/bgeot_sparse_tensors.cc
  src/sparse_tensor/bgeot_tensor_reduction.cc
)
target_link_libraries(vm_sparse_tensor PUBLIC lavo)
set_source_files_properties(src/sparse_tensor/bgeot_tensor_reduction.cc PROPERTIES COMPILE_OPTIONS -fvect-cost-model=dynamic)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_sparse_tensor)
