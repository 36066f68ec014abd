# The assembly language's compressed matrix output (pattern built once per run).
add_library(velmor_asm_fast OBJECT
  src/velmor_asm_compressed.cc
  src/velmor_asm_affine.cc
)
target_include_directories(velmor_asm_fast PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_asm_fast)

list(APPEND VM_TESTS "velmor_asm_fast_test|tests/velmor_asm_compressed_test.cc")

# Stiffness and mass assembly against Eigen's triplets and the entry-by-entry output.
list(APPEND VM_BENCHES "asm_bench|bench/asm_bench.cc")
