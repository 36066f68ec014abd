# The interface core: array records, argument lists, the workspace, sub-command tables,
# identifier tables, output conversions, the sparse-matrix object, cancellation, the
# command dispatcher and the commands that manage the workspace.
add_library(vm_interface_core OBJECT
  interface/core/velmor_interface.cc
  interface/core/velmorint.cc
  interface/core/velmorint_args.cc
  interface/core/velmorint_arrays.cc
  interface/core/velmorint_cancel.cc
  interface/core/velmorint_gsparse.cc
  interface/core/velmorint_id_tables.cc
  interface/core/velmorint_misc.cc
  interface/core/velmorint_outputs.cc
  interface/core/velmorint_solve_options.cc
  interface/core/velmorint_spmat_util.cc
  interface/core/velmorint_subcommand.cc
  interface/core/velmorint_command_listing.cc
  interface/core/velmorint_workspace.cc
  interface/core/vmi_array.cc
)
target_link_libraries(vm_interface_core PUBLIC lavo)
# The interface's headers are named from the project root.
target_include_directories(vm_interface_core PUBLIC ${PROJECT_SOURCE_DIR})
list(APPEND VM_INTERFACE_OBJECT_LIBS vm_interface_core)
