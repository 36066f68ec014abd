# End-to-end tests of the shell: every tests/shell/NAME.vm runs through build's
# vmsh and its output is compared with NAME.out (and NAME.err, NAME.status).
# New scripts are picked up at the next configure.
add_executable(vm_compare_output ${PROJECT_SOURCE_DIR}/tests/shell/compare_output.cc)

file(GLOB VM_SHELL_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/shell/*.vm)
foreach(script ${VM_SHELL_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME shell_${name}
    COMMAND ${CMAKE_COMMAND} -DVMSH=$<TARGET_FILE:vmsh> -DCOMPARE=$<TARGET_FILE:vm_compare_output> -DSCRIPT=${script}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/shell_work/${name}
            -P ${PROJECT_SOURCE_DIR}/tests/shell/run_test.cmake)
  # Inputs that once took minutes and gigabytes must end at once: a slow run fails.
  if(name MATCHES "^bounded_")
    set_tests_properties(shell_${name} PROPERTIES TIMEOUT 30)
  endif()
endforeach()

# The main example must keep running end to end; its residuals vary with the build,
# so only its status and the exact file round trip are checked.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/example_work)
add_test(NAME example_main COMMAND vmsh ${PROJECT_SOURCE_DIR}/examples/main.vm
         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/example_work)
set_tests_properties(example_main PROPERTIES PASS_REGULAR_EXPRESSION "file_roundtrip = 0\n")

# The README's shell snippets are those the readme_*.vm scripts run, as written.
vm_add_python_test(readme_snippets ${PROJECT_SOURCE_DIR}/tests/shell/readme_snippets.py ${PROJECT_SOURCE_DIR})
# So are the worked examples of the assembly language's reference, by assembly_doc_*.vm.
vm_add_python_test(assembly_doc_snippets ${PROJECT_SOURCE_DIR}/tests/shell/readme_snippets.py ${PROJECT_SOURCE_DIR}
                   doc/assembly.md assembly_doc_)

# The language by tables of programs, their outputs and their errors.
vm_add_gtest(vmsh_language_test ${PROJECT_SOURCE_DIR}/tests/shell/vmsh_language_test.cc $<TARGET_OBJECTS:vmsh_lang>)

# The computing examples run end to end, their results checked against what they model.
vm_add_python_test(shell_examples ${PROJECT_SOURCE_DIR}/tests/shell/examples_test.py $<TARGET_FILE:vmsh>
                   ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/examples_test_work)

# An enriched crack model built twice gives the same bits in both and in every process,
# whatever the heap's layout.
vm_add_python_test(shell_same_bits ${PROJECT_SOURCE_DIR}/tests/shell/same_bits_test.py $<TARGET_FILE:vmsh>
                   ${PROJECT_SOURCE_DIR}/tests/shell/same_bits/enriched_crack_twice.vm
                   ${CMAKE_CURRENT_BINARY_DIR}/same_bits_work)
