# The workspace wrappers of the library's objects, and the argument handling that
# several commands share.
add_library(vm_interface_objects OBJECT
  interface/objects/velmorint_asm.cc
  interface/objects/velmorint_asm_procedures.cc
  interface/objects/velmorint_compute_fields.cc
  interface/objects/velmorint_eltm.cc
  interface/objects/velmorint_export.cc
  interface/objects/velmorint_fem.cc
  interface/objects/velmorint_global_function.cc
  interface/objects/velmorint_laws.cc
  interface/objects/velmorint_levelset.cc
  interface/objects/velmorint_mdbrick.cc
  interface/objects/velmorint_mesh.cc
  interface/objects/velmorint_mesh_fem.cc
  interface/objects/velmorint_mesh_im.cc
  interface/objects/velmorint_mesh_levelset.cc
  interface/objects/velmorint_mesh_misc.cc
  interface/objects/velmorint_mesh_slice.cc
  interface/objects/velmorint_mesher_object.cc
  interface/objects/velmorint_models.cc
  interface/objects/velmorint_precond.cc
  interface/objects/velmorint_spmat_ops.cc
)
target_link_libraries(vm_interface_objects PUBLIC lavo)
# The interface's headers are named from the project root.
target_include_directories(vm_interface_objects PUBLIC ${PROJECT_SOURCE_DIR})
list(APPEND VM_INTERFACE_OBJECT_LIBS vm_interface_objects)
