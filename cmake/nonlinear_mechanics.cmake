# Nonlinear mechanics at a point: hyperelastic laws, stress projections, the pointwise
# terms of nonlinear elasticity, incompressibility, plasticity and the MITC4 plate shear,
# and the interface's choice of a law or a projection by name. The library sources are
# built with the assembly procedures (cmake/asm_procedures.cmake), which share them.
add_library(velmor_nonlinear_mechanics OBJECT
  interface/src/velmorint_laws.cc
)
target_include_directories(velmor_nonlinear_mechanics PUBLIC ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/interface/src)
list(APPEND VM_OBJECT_LIBS velmor_nonlinear_mechanics)

list(APPEND VM_TESTS
  "velmor_nonlinear_elasticity_test|tests/velmor_hyperelastic_law_test.cc,tests/velmor_nonlinear_terms_test.cc,tests/velmor_nonlinear_assembly_test.cc"
  "velmor_plasticity_test|tests/velmor_plasticity_test.cc"
)

list(APPEND VM_BENCHES "nonlinear_terms_bench|bench/nonlinear_terms_bench.cc")
# The benchmark counts allocations through its own global operator new.
set_source_files_properties(bench/nonlinear_terms_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
