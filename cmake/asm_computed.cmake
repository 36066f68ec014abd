# comp() terms convex by convex: contraction inside the integral, vector forms, data and
# nonlinear terms.
list(APPEND VM_BENCHES "asm_computed_bench|bench/asm_computed_bench.cc")
set_source_files_properties(bench/asm_computed_bench.cc PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
