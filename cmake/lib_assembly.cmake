# The generic assembly language: tokenizer, parser, tensor nodes and outputs.
add_library(vm_assembly OBJECT
  src/assembly/velmor_asm_affine.cc
  src/assembly/velmor_asm_compressed.cc
  src/assembly/velmor_asm_computed.cc
  src/assembly/velmor_asm_nodes.cc
  src/assembly/velmor_asm_outputs.cc
  src/assembly/velmor_asm_parser.cc
  src/assembly/velmor_asm_simplex_terms.cc
  src/assembly/velmor_asm_tokenizer.cc
)
target_link_libraries(vm_assembly PUBLIC lavo)
list(APPEND VM_LIBRARY_OBJECT_LIBS vm_assembly)
