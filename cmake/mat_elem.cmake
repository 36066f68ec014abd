# Elementary matrices: term types and the cached elementary computations; the vm_eltm
# command with its id table.
add_library(velmor_mat_elem OBJECT
  src/velmor_mat_elem_type.cc
  src/velmor_mat_elem.cc
)
target_include_directories(velmor_mat_elem PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_mat_elem)

list(APPEND VM_TESTS
  "velmor_mat_elem_type_test|tests/velmor_mat_elem_type_test.cc"
  "velmor_mat_elem_test|tests/velmor_mat_elem_test.cc"
)

add_library(vm_eltm_command OBJECT
  interface/src/velmorint_eltm.cc
  interface/src/vm_eltm.cc
)
list(APPEND VM_OBJECT_LIBS vm_eltm_command)

list(APPEND VM_TESTS
  "velmorint_eltm_test|tests/velmorint_eltm_test.cc"
)

list(APPEND VM_BENCHES "velmor_mat_elem_bench|bench/velmor_mat_elem_bench.cc")
# The benchmark counts allocations through its own global operator new.
set_source_files_properties(bench/velmor_mat_elem_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
