# Legacy bricks beyond linear PDEs: large-deformation elasticity, nonlinear
# incompressibility and small-strain plasticity with the stresses of their solutions; the
# dynamic mass term, the bilaplacian and stationary Navier-Stokes; Reissner-Mindlin plates
# with their loads and supports.
add_library(vm_legacy_nonlinear OBJECT
  src/velmor_mdbrick_nonlinear.cc
  src/velmor_mdbrick_dynamic_flow.cc
  src/velmor_mdbrick_plate.cc
)
target_link_libraries(vm_legacy_nonlinear PUBLIC lavo)
list(APPEND VM_OBJECT_LIBS vm_legacy_nonlinear)

list(APPEND VM_TESTS
  "velmor_mdbrick_nonlinear_test|tests/velmor_mdbrick_nonlinear_test.cc,tests/velmor_mdbrick_dynamic_flow_test.cc,tests/velmor_mdbrick_plate_test.cc"
)
list(APPEND VM_BENCHES "legacy_nonlinear_bench|bench/legacy_nonlinear_bench.cc")
