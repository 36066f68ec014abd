# gateway/: the Vudavo side. The gateway table, the command gateway and the value
# conversions; and the ten sp_ gateways over Meschach, C files, since Meschach's
# headers define macros (catch, error, min, max) that break the C++ standard headers.
add_library(vm_gateway OBJECT
  gateway/scivelmor_c.cc
  gateway/vmx_vudavo.cc
  gateway/vmx_common.cc
  gateway/sp_finite.cc
)
# The gateway alone of the toolbox sees the host's headers; its own are named bare.
target_link_libraries(vm_gateway PUBLIC lavo vudavo_host)
target_include_directories(vm_gateway PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/gateway)
list(APPEND VM_INTERFACE_OBJECT_LIBS vm_gateway)

add_library(spgateways OBJECT
  gateway/sp_common.c
  gateway/sci_spluinc.c gateway/sci_splu.c gateway/sci_splusolve.c
  gateway/sci_spcholinc.c gateway/sci_spchol.c gateway/sci_spchsolve.c
  gateway/sci_spcgne.c gateway/sci_spcgs.c gateway/sci_spgmres.c gateway/sci_spmgcr.c
)
target_include_directories(spgateways PRIVATE ${MESCHACH_INCLUDE}/meschach)
target_link_libraries(spgateways PUBLIC vudavo_host)
# Meschach's headers use the BSD type u_int.
target_compile_definitions(spgateways PRIVATE _DEFAULT_SOURCE)
list(APPEND VM_INTERFACE_OBJECT_LIBS spgateways)
