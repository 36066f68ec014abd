# The ten sp_ gateways over Meschach: C files, since Meschach's headers define
# macros (catch, error, min, max) that break the C++ standard headers.
add_library(spgateways OBJECT
  gateway/sp_common.c
  gateway/sci_spluinc.c gateway/sci_splu.c gateway/sci_splusolve.c
  gateway/sci_spcholinc.c gateway/sci_spchol.c gateway/sci_spchsolve.c
  gateway/sci_spcgne.c gateway/sci_spcgs.c gateway/sci_spgmres.c gateway/sci_spmgcr.c
)
target_include_directories(spgateways PRIVATE ${MESCHACH_INCLUDE}/meschach)
# Meschach's headers use the BSD type u_int.
target_compile_definitions(spgateways PRIVATE _DEFAULT_SOURCE)
list(APPEND VM_OBJECT_LIBS spgateways)

list(APPEND VM_TESTS "sp_gateways_test|tests/sp_gateways_test.cc")

# The direct Meschach calls the benchmark compares against are C for the same
# reason; only that file sees Meschach's headers.
set_source_files_properties(bench/sp_direct.c PROPERTIES
  INCLUDE_DIRECTORIES ${MESCHACH_INCLUDE}/meschach COMPILE_DEFINITIONS _DEFAULT_SOURCE)
list(APPEND VM_BENCHES "sp_bench|bench/sp_bench.cc,bench/sp_direct.c")
