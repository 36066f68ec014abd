# The generic assembly language: scanner, parser and tensor nodes.
add_library(velmor_asm_language OBJECT
  src/velmor_asm_tokenizer.cc
  src/velmor_asm_parser.cc
  src/velmor_asm_nodes.cc
  src/velmor_asm_outputs.cc
  src/velmor_asm_computed.cc
)
target_include_directories(velmor_asm_language PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS velmor_asm_language)

list(APPEND VM_TESTS
  "velmor_asm_computed_test|tests/velmor_asm_computed_test.cc"
  "velmor_asm_language_test|tests/velmor_asm_parser_test.cc,tests/velmor_asm_nodes_test.cc,tests/velmor_asm_outputs_test.cc"
)

# The assembly command.
add_library(vm_asm_command OBJECT
  interface/src/velmorint_asm.cc
  interface/src/vm_asm.cc
)
target_include_directories(vm_asm_command PUBLIC ${PROJECT_SOURCE_DIR}/interface/src ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS vm_asm_command)
list(APPEND VM_TESTS "velmorint_asm_test|tests/velmorint_asm_test.cc")
list(APPEND VM_BENCHES "asm_language_bench|bench/asm_language_bench.cc")
