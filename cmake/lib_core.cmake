# Containers, stored objects, naming systems, singletons, the small-vector pool, the
# token and parameter reader, and the error and locale layer every other folder uses.
add_library(vm_core OBJECT
  src/core/bgeot_ftool.cc
  src/core/bgeot_small_vector.cc
  src/core/dal_bit_vector.cc
  src/core/dal_handle_table.cc
  src/core/dal_large_blocks.cc
  src/core/dal_naming_system.cc
  src/core/dal_singleton.cc
  src/core/dal_static_stored_objects.cc
  src/core/core_error.cc
)
# The bottom layer: it sees the library's root and links nothing of the toolbox.
target_include_directories(vm_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_core)
