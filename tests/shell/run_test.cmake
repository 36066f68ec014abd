# Runs one shell script in an empty scratch directory (files it writes stay there) and
# compares what it printed with the expected files:
#   NAME.vm  the script; a first line "// options: ..." gives vmsh options; among the
#            first three, "// source: -e" or "// source: stdin" hands vmsh its text instead
#            of its name, "// keep: REGEX" compares only the printed lines REGEX matches,
#            "// link: PATH" puts the project's PATH into the scratch directory under the
#            same name, and "// tolerance: REL ABS" replaces the numbers' 1e-10 relative,
#            1e-13 absolute (compare_output.cc)
#   NAME.out the expected standard output; NAME.err the standard error (none: empty);
#   NAME.status the exit status (none: 0)
# Called as: cmake -DVMSH=... -DCOMPARE=... -DSCRIPT=.../NAME.vm -DWORK=scratch-dir -P run_test.cmake
get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME_WE)

set(options "")
file(STRINGS "${SCRIPT}" first_line LIMIT_COUNT 1)
if(first_line MATCHES "^// options: *(.*)$")
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_1}")
endif()
set(tolerance 1e-10 1e-13)
set(source file)
set(keep "")
set(links "")
file(STRINGS "${SCRIPT}" head_lines LIMIT_COUNT 3)
foreach(line IN LISTS head_lines)
  if(line MATCHES "^// tolerance: *([^ ]+) +([^ ]+) *$")
    set(tolerance ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  elseif(line MATCHES "^// source: *(-e|stdin) *$")
    set(source ${CMAKE_MATCH_1})
  elseif(line MATCHES "^// keep: (.+)$")
    set(keep --keep "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^// link: *([^ ]+) *$")
    list(APPEND links ${CMAKE_MATCH_1})
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(project_root "${dir}/../.." ABSOLUTE)
foreach(path IN LISTS links)
  get_filename_component(parent "${WORK}/${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${project_root}/${path}" "${WORK}/${path}" SYMBOLIC)
endforeach()
if(source STREQUAL "-e")
  # A quoted argument stays one argument, the program's semicolons included.
  file(READ "${SCRIPT}" program)
  execute_process(COMMAND "${VMSH}" ${options} -e "${program}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
elseif(source STREQUAL "stdin")
  execute_process(COMMAND "${VMSH}" ${options}
    INPUT_FILE "${SCRIPT}" WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
else()
  execute_process(COMMAND "${VMSH}" ${options} "${SCRIPT}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()

file(READ "${dir}/${name}.out" expected_out)
set(expected_err "")
if(EXISTS "${dir}/${name}.err")
  file(READ "${dir}/${name}.err" expected_err)
endif()
set(expected_status 0)
if(EXISTS "${dir}/${name}.status")
  file(STRINGS "${dir}/${name}.status" expected_status LIMIT_COUNT 1)
endif()

set(failed "")
file(WRITE "${WORK}/expected.err" "${expected_err}")
foreach(stream IN ITEMS output error)
  if(stream STREQUAL "output")
    set(expected_file "${dir}/${name}.out")
    set(printed "${out}")
    set(wanted "${expected_out}")
    set(actual_file "${WORK}/actual.out")
    set(filter ${keep})
  else()
    set(expected_file "${WORK}/expected.err")
    set(printed "${err}")
    set(wanted "${expected_err}")
    set(actual_file "${WORK}/actual.err")
    set(filter "")
  endif()
  file(WRITE "${actual_file}" "${printed}")
  execute_process(COMMAND "${COMPARE}" ${filter} "${expected_file}" "${actual_file}" ${tolerance}
    RESULT_VARIABLE differs OUTPUT_VARIABLE why)
  if(differs)
    string(APPEND failed "standard ${stream} differs (actual in ${actual_file}):\n${why}${printed}\n--- expected ---\n${wanted}\n")
  endif()
endforeach()
if(NOT status STREQUAL expected_status)
  string(APPEND failed "exit status ${status}, expected ${expected_status}\n")
endif()
if(failed)
  message(FATAL_ERROR "${name}: ${failed}")
endif()
