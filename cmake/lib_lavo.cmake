# Header-only linear algebra; BLAS for whole dense arrays.
add_library(lavo INTERFACE)
target_include_directories(lavo INTERFACE ${PROJECT_SOURCE_DIR}/src)
# The BLAS routines bind to libblas.so.3, named first; OpenBLAS's own calls to libopenblas.
target_link_libraries(lavo INTERFACE ${OPENBLAS_SERIAL_BLAS} ${OPENBLAS_SERIAL_LIB})

# Linear algebra: header-only storage, kernels and solvers; the parts compiled once
# (common instances, matrix files, eigenvalues, range basis, preconditioners) and the
# connection to SuperLU with its interruption hook and the elimination of multipliers, and
# the silent handler of BLAS argument errors.
add_library(vm_lavo OBJECT
  src/lavo/lavo_blas_report.cc
  src/lavo/lavo_condition_estimate.cc
  src/lavo/lavo_dependent_constraints.cc
  src/lavo/lavo_eig.cc
  src/lavo/lavo_file_save.cc
  src/lavo/lavo_harwell_boeing.cc
  src/lavo/lavo_instances.cc
  src/lavo/lavo_matrix_market.cc
  src/lavo/lavo_penalised_rows.cc
  src/lavo/lavo_precond.cc
  src/lavo/lavo_range_basis.cc
  src/lavo/lavo_saddle_elimination.cc
  src/lavo/lavo_text_line.cc
  src/lavo/velmor_superlu.cc
  src/lavo/velmor_superlu_interrupt.cc
  src/lavo/velmor_superlu_memory.cc
  src/lavo/velmor_superlu_pivot_watch.cc
  src/lavo/velmor_superlu_ordering.cc
  src/lavo/velmor_superlu_road.cc
  src/lavo/lavo_spread_schur.cc
  src/lavo/lavo_verdict.cc
  src/lavo/lavo_multiplier_columns.cc
  src/lavo/lavo_answer_contract.cc
  src/lavo/lavo_held_block.cc
  src/lavo/lavo_held_split.cc
  src/lavo/lavo_cholesky_factor.cc
)
# METIS orders the graphs of volumes for SuperLU (velmor_superlu_ordering.cc).
find_library(METIS_LIB metis REQUIRED)
find_path(METIS_INCLUDE metis.h REQUIRED)
# SuiteSparseQR finds dependent constraints by one sparse rank-revealing QR
# (lavo_dependent_constraints.cc), on CHOLMOD's sparse matrices, in constrained COLAMD's
# order where some columns must come first.
find_library(SPQR_LIB spqr REQUIRED)
find_library(CCOLAMD_LIB ccolamd REQUIRED)
find_library(CHOLMOD_LIB cholmod REQUIRED)
find_library(SUITESPARSECONFIG_LIB suitesparseconfig REQUIRED)
find_path(SUITESPARSE_INCLUDE suitesparse/SuiteSparseQR.hpp REQUIRED)
target_link_libraries(vm_lavo PUBLIC lavo ${METIS_LIB} ${SPQR_LIB} ${CCOLAMD_LIB} ${CHOLMOD_LIB} ${SUITESPARSECONFIG_LIB})
target_include_directories(vm_lavo PRIVATE ${SUPERLU_INCLUDE} ${METIS_INCLUDE} ${SUITESPARSE_INCLUDE})
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_lavo)
