# Finite element core: dof descriptions, the element interface, polynomial and PK
# elements, the "FEM" table, precomputations and the evaluation context; the element
# commands and their interface helpers.
add_library(velmor_fem OBJECT
  src/velmor_dof_description.cc
  src/velmor_fem.cc
  src/velmor_fem_naming.cc
  src/velmor_fem_precomp.cc
  src/velmor_fem_context.cc
)
target_include_directories(velmor_fem PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_fem)

add_library(vm_fem_commands OBJECT
  interface/src/velmorint_outputs.cc
  interface/src/velmorint_fem.cc
  interface/src/vm_fem.cc
  interface/src/vm_fem_get.cc
)
list(APPEND VM_OBJECT_LIBS vm_fem_commands)

list(APPEND VM_TESTS
  "velmor_dof_description_test|tests/velmor_dof_description_test.cc"
  "velmor_fem_test|tests/velmor_fem_test.cc"
  "velmor_fem_context_test|tests/velmor_fem_context_test.cc"
  "velmorint_fem_test|tests/velmorint_fem_test.cc"
)
list(APPEND VM_BENCHES "velmor_fem_bench|bench/velmor_fem_bench.cc")
# The benchmark counts allocations through its own global operator new.
set_source_files_properties(bench/velmor_fem_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
