# Interface core: the workspace of objects, the interface sparse matrix with its files and
# diagonals, argument lists, sub-commands, the identifier tables of shared descriptors, the
# command dispatcher, the commands that manage the workspace and the utility command.
add_library(vm_interface_core OBJECT
  interface/src/velmorint_workspace.cc
  interface/src/velmorint_gsparse.cc
  interface/src/velmorint_spmat_util.cc
  interface/src/velmorint_id_tables.cc
  interface/src/velmorint_args.cc
  interface/src/velmorint_subcommand.cc
  interface/src/velmor_interface.cc
  interface/src/vm_workspace.cc
  interface/src/vm_delete.cc
  interface/src/vm_undelete.cc
  interface/src/vm_exit.cc
  interface/src/vm_util.cc
)
target_include_directories(vm_interface_core PUBLIC ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS vm_interface_core)

list(APPEND VM_TESTS
  "velmorint_workspace_test|tests/velmorint_workspace_test.cc"
  "velmorint_gsparse_test|tests/velmorint_gsparse_test.cc"
  "velmorint_args_test|tests/velmorint_args_test.cc"
  "velmorint_subcommand_test|tests/velmorint_subcommand_test.cc"
  "interface_entry_test|tests/interface_entry_test.cc"
  "vm_util_test|tests/vm_util_test.cc"
  "velmorint_spmat_util_test|tests/velmorint_spmat_util_test.cc"
  "velmorint_id_tables_test|tests/velmorint_id_tables_test.cc"
)
list(APPEND VM_BENCHES "workspace_bench|bench/workspace_bench.cc")
