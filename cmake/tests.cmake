# The tests, after the toolbox and the precompiled headers they use (compile_time.cmake).
# tests/ mirrors the project's folders: tests/<folder>/ holds the tests of src/<folder>/,
# tests/interface/, tests/gateway/ and tests/host/ those of the interface, the gateway and
# the host stand-in, each with the CMakeLists.txt that declares its programs; the
# headers several tests share are in tests/support/, the data files in tests/data/.

# The seconds the longest tests took in a sanitizer build. ctest starts the costliest
# first, but a fresh build folder has no record of its own yet: without these it runs
# them in the order declared and ends on one long test with the other cores idle.
# ctest's record of a folder's own runs replaces them from its second run on.
set(VM_TEST_COSTS
  velmor_mesh_level_set_test=284 velmor_cut_mesh_methods_test=160 velmor_superlu_test=83
  lavo_algorithms_test=58 velmor_superlu_memory_test=43 shell_examples=25
  velmor_mesher_build_test=20 velmor_models_test=12 bgeot_geometric_trans_test=12
  serial_blas_test=12 velmor_mesh_slice_test=10 velmor_nonlinear_elasticity_test=9
  velmor_mdbrick_nonlinear_test=8 lavo_files_test=6)
function(vm_test_cost name)
  foreach(entry ${VM_TEST_COSTS})
    if(entry MATCHES "^${name}=(.+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# Tests: one executable per test program, linked to the toolbox and the host stand-in.
function(vm_add_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE scivelmor_c vudavo_host GTest::gtest_main)
  vm_test_compile_settings(${name})
  if(VM_PCH)
    target_precompile_headers(${name} REUSE_FROM vm_pch_tests)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  vm_test_cost(${name})
endfunction()

find_program(VM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VM_PYTHON3 python3 REQUIRED)

# A test in Python: the script, then its arguments. It writes no byte code into the
# source tree.
function(vm_add_python_test name script)
  add_test(NAME ${name} COMMAND ${VM_PYTHON3} ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  vm_test_cost(${name})
endfunction()

# From the bottom layer up, as the library's folders are.
foreach(folder host core lavo geometry sparse_tensor mesh fem mesher integration space
               interpolation slice assembly procedures level_set mechanics model contact
               legacy interface gateway scripts)
  add_subdirectory(tests/${folder})
endforeach()

# The layering check, which no include may pass from a lower folder to a higher one,
# is declared with its own test in tests/scripts/.

# The benchmark driver's own logic, without the peers.
vm_add_python_test(bench_peers_test ${PROJECT_SOURCE_DIR}/bench/peers/test_bench_peers.py)

# The verdict sweep's own logic, without the shell; and a seeded subset of its random
# models, each solved by every road and judged against SuperLU's refined answer. The
# subset runs four shells at once and takes minutes under the sanitizers: release only.
# Its slowest model takes about 70 s on 2 cores: the bounds leave a slower machine room.
# Today's roads have up to 8 faults each on it (answers called converged above max_res by
# the plain residual, 'may be singular' said of regular models) and leave at most 39% of
# their solves without a limit unanswered: the bounds pass that and fail a road that
# refuses, or calls converged, every model.
vm_add_python_test(bench_verdict_sweep_test ${PROJECT_SOURCE_DIR}/bench/verdict/test_sweep.py)
# Every figure bench/figures/figures.py measures is found in the README's words.
vm_add_python_test(bench_figures_claims ${PROJECT_SOURCE_DIR}/bench/figures/figures.py --claims)
if(NOT VM_SANITIZE)
  vm_add_python_test(verdict_sweep ${PROJECT_SOURCE_DIR}/bench/verdict/sweep.py --seed 1 --count 40
                     --jobs 4 --timeout 280 --quiet --max-faults 0 --max-conv0 0.75
                     --vmsh $<TARGET_FILE:vmsh>)
  set_tests_properties(verdict_sweep PROPERTIES PROCESSORS 4 TIMEOUT 600)
endif()

# The level-set sweep's closed forms and reading of the shell, without the shell; and a
# seeded subset of its shapes, each cut from its mesh in two orders and measured against
# its closed form at the README's figures. Three shells at once, minutes under the
# sanitizers: release only, as the verdict sweep.
vm_add_python_test(bench_level_set_sweep_test ${PROJECT_SOURCE_DIR}/bench/level_set/test_sweep.py)
if(NOT VM_SANITIZE)
  vm_add_python_test(level_set_sweep ${PROJECT_SOURCE_DIR}/bench/level_set/sweep.py --seed 1 --count 40
                     --jobs 3 --timeout 280 --quiet --max-faults 0 --vmsh $<TARGET_FILE:vmsh>
                     --out ${CMAKE_BINARY_DIR}/level_set_sweep)
  set_tests_properties(level_set_sweep PROPERTIES PROCESSORS 3 TIMEOUT 600)
endif()
