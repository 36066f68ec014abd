# One file per vm_ command.
add_library(vm_interface_commands OBJECT
  interface/commands/vm_asm.cc
  interface/commands/vm_compute.cc
  interface/commands/vm_cvstruct_get.cc
  interface/commands/vm_delete.cc
  interface/commands/vm_eltm.cc
  interface/commands/vm_exit.cc
  interface/commands/vm_fem.cc
  interface/commands/vm_fem_get.cc
  interface/commands/vm_geotrans.cc
  interface/commands/vm_geotrans_get.cc
  interface/commands/vm_global_function.cc
  interface/commands/vm_global_function_get.cc
  interface/commands/vm_integ.cc
  interface/commands/vm_integ_get.cc
  interface/commands/vm_levelset.cc
  interface/commands/vm_levelset_get.cc
  interface/commands/vm_levelset_set.cc
  interface/commands/vm_linsolve.cc
  interface/commands/vm_mdbrick.cc
  interface/commands/vm_mdbrick_get.cc
  interface/commands/vm_mdbrick_set.cc
  interface/commands/vm_mdstate.cc
  interface/commands/vm_mdstate_get.cc
  interface/commands/vm_mdstate_set.cc
  interface/commands/vm_mesh.cc
  interface/commands/vm_mesh_fem.cc
  interface/commands/vm_mesh_fem_get.cc
  interface/commands/vm_mesh_fem_set.cc
  interface/commands/vm_mesh_get.cc
  interface/commands/vm_mesh_im.cc
  interface/commands/vm_mesh_im_get.cc
  interface/commands/vm_mesh_im_set.cc
  interface/commands/vm_mesh_levelset.cc
  interface/commands/vm_mesh_levelset_get.cc
  interface/commands/vm_mesh_levelset_set.cc
  interface/commands/vm_mesh_set.cc
  interface/commands/vm_mesher_object.cc
  interface/commands/vm_mesher_object_get.cc
  interface/commands/vm_model.cc
  interface/commands/vm_model_get.cc
  interface/commands/vm_model_set.cc
  interface/commands/vm_precond.cc
  interface/commands/vm_precond_get.cc
  interface/commands/vm_slice.cc
  interface/commands/vm_slice_get.cc
  interface/commands/vm_slice_set.cc
  interface/commands/vm_spmat.cc
  interface/commands/vm_spmat_get.cc
  interface/commands/vm_spmat_set.cc
  interface/commands/vm_undelete.cc
  interface/commands/vm_util.cc
  interface/commands/vm_workspace.cc
)
target_link_libraries(vm_interface_commands PUBLIC lavo)
# The interface's headers are named from the project root.
target_include_directories(vm_interface_commands PUBLIC ${PROJECT_SOURCE_DIR})
list(APPEND VM_INTERFACE_OBJECT_LIBS vm_interface_commands)
