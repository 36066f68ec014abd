# The benchmark programs of bench/, "name|source,source": Google Benchmark's and vm_phases,
# a one-shot timer of set-up, assembly, linear solves and slices beside the peer programs
# and VTK's filters (bench/vtk_reference.py).
list(APPEND VM_BENCHES
  "asm_computed_bench|bench/asm_computed_bench.cc"
  "asm_bench|bench/asm_bench.cc"
  "asm_language_bench|bench/asm_language_bench.cc"
  "asm_bench_procedures|bench/asm_bench_procedures.cc"
  "bgeot_bench|bench/bgeot_bench.cc"
  "compute_bench|bench/compute_bench.cc"
  "contact_bench|bench/contact_bench.cc"
  "dal_bench|bench/dal_bench.cc"
  "velmor_fem_bench|bench/velmor_fem_bench.cc"
  "velmor_fem_catalogue_bench|bench/velmor_fem_catalogue_bench.cc"
  "velmor_integration_bench|bench/velmor_integration_bench.cc"
  "workspace_bench|bench/workspace_bench.cc"
  "lavo_bench|bench/lavo_bench.cc"
  "legacy_bench|bench/legacy_bench.cc"
  "legacy_nonlinear_bench|bench/legacy_nonlinear_bench.cc"
  "level_set_bench|bench/level_set_bench.cc"
  "velmor_mat_elem_bench|bench/velmor_mat_elem_bench.cc"
  "mesh_bench|bench/mesh_bench.cc"
  "velmor_mesh_fem_bench|bench/velmor_mesh_fem_bench.cc"
  "velmor_interpolation_bench|bench/velmor_interpolation_bench.cc"
  "mesh_im_bench|bench/mesh_im_bench.cc"
  "mesher_bench|bench/mesher_bench.cc"
  "model_bench|bench/model_bench.cc"
  "nonlinear_terms_bench|bench/nonlinear_terms_bench.cc"
  "nonlinear_bench|bench/nonlinear_bench.cc"
  "velmor_slice_bench|bench/velmor_slice_bench.cc"
  "solver_bench|bench/solver_bench.cc,bench/solver_direct.c"
  "bgeot_sparse_tensors_bench|bench/bgeot_sparse_tensors_bench.cc"
  "velmor_dirichlet_nullspace_bench|bench/velmor_dirichlet_nullspace_bench.cc"
  "vm_phases|bench/vm_phases.cc"
)

# The mesher benchmark runs gmsh on the same domains where it is installed.
find_program(GMSH_PROGRAM gmsh)
if(GMSH_PROGRAM)
  set_source_files_properties(bench/mesher_bench.cc PROPERTIES COMPILE_DEFINITIONS VM_GMSH="${GMSH_PROGRAM}")
endif()

# The direct Meschach calls the sparse benchmark compares against are C, since
# Meschach's headers define macros (catch, error, min, max) that break the C++
# standard headers; only that file sees them.
set_source_files_properties(bench/sp_direct.c PROPERTIES
  INCLUDE_DIRECTORIES ${MESCHACH_INCLUDE}/meschach COMPILE_DEFINITIONS _DEFAULT_SOURCE)
list(APPEND VM_BENCHES "sp_bench|bench/sp_bench.cc,bench/sp_direct.c")

# UMFPACK (SuiteSparse) is a benchmark-only reference, found only when benchmarks are built.
if(VM_BENCH)
  find_library(UMFPACK_LIB umfpack REQUIRED)
  # CHOLMOD, under UMFPACK, looks liblapack.so.3 up by its own RUNPATH, which passes over
  # the programs' DT_RPATH: the benchmark names the serial build's LAPACK itself, first.
  find_library(OPENBLAS_SERIAL_LAPACK lapack PATHS ${VM_SERIAL_BLAS_DIR} NO_DEFAULT_PATH REQUIRED)
  # The benchmark targets are made once every fragment is read.
  cmake_language(DEFER CALL target_link_libraries solver_bench PRIVATE
    -Wl,--push-state,--no-as-needed ${OPENBLAS_SERIAL_LAPACK} -Wl,--pop-state ${UMFPACK_LIB})
endif()
