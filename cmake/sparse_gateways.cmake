# The ten sp_ gateways over Meschach: C files, since Meschach's headers define
# macros that break the C++ standard headers.
add_library(spgateways OBJECT
  gateway/sci_spluinc.c gateway/sci_splu.c gateway/sci_splusolve.c
  gateway/sci_spcholinc.c gateway/sci_spchol.c gateway/sci_spchsolve.c
  gateway/sci_spcgne.c gateway/sci_spcgs.c gateway/sci_spgmres.c gateway/sci_spmgcr.c
)
target_include_directories(spgateways PRIVATE ${MESCHACH_INCLUDE}/meschach)
list(APPEND VM_OBJECT_LIBS spgateways)
