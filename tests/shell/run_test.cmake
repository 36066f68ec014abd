# Runs one shell script and compares what it printed with the expected files:
#   NAME.vm      the script; a first line "// options: ..." gives vmsh options
#   NAME.out     the expected standard output
#   NAME.err     the expected standard error (none: it must be empty)
#   NAME.status  the expected exit status (none: 0)
# Called as: cmake -DVMSH=... -DSCRIPT=.../NAME.vm -DWORK=scratch-dir -P run_test.cmake
# The script runs in an empty scratch directory, so files it writes stay there.
get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME_WE)

set(options "")
file(STRINGS "${SCRIPT}" first_line LIMIT_COUNT 1)
if(first_line MATCHES "^// options: *(.*)$")
  separate_arguments(options UNIX_COMMAND "${CMAKE_MATCH_1}")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${VMSH}" ${options} "${SCRIPT}"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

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
if(NOT out STREQUAL expected_out)
  file(WRITE "${WORK}/actual.out" "${out}")
  string(APPEND failed "standard output differs (actual in ${WORK}/actual.out):\n${out}\n--- expected ---\n${expected_out}\n")
endif()
if(NOT err STREQUAL expected_err)
  file(WRITE "${WORK}/actual.err" "${err}")
  string(APPEND failed "standard error differs (actual in ${WORK}/actual.err):\n${err}\n--- expected ---\n${expected_err}\n")
endif()
if(NOT status STREQUAL expected_status)
  string(APPEND failed "exit status ${status}, expected ${expected_status}\n")
endif()
if(failed)
  message(FATAL_ERROR "${name}: ${failed}")
endif()
