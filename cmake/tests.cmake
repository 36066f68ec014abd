# The tests, after the toolbox and the precompiled headers they use (compile_time.cmake).
# tests/ mirrors the project's folders: tests/<folder>/ holds the tests of src/<folder>/,
# tests/interface/, tests/gateway/ and tests/host/ those of the interface, the gateway and
# the host stand-in, each with the CMakeLists.txt that declares its programs; the
# headers several tests share are in tests/support/, the data files in tests/data/.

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
endfunction()

find_program(VM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VM_PYTHON3 python3 REQUIRED)

# A test in Python: the script, then its arguments. It writes no byte code into the
# source tree.
function(vm_add_python_test name script)
  add_test(NAME ${name} COMMAND ${VM_PYTHON3} ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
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
