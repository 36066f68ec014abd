# The list of the toolbox's objects by target, for scripts/check_layering.py --build:
# it judges each object by the headers the compiler recorded for it, so it must know
# which objects are the library's and which the interface's, whatever their sources.
#   vm_record_layer_objects(FILE [LIBRARY targets...] [INTERFACE targets...] [TOOLBOX targets...])
# One line per target: "KIND<tab>TARGET<tab>OBJECT;OBJECT...", written at generation.
function(vm_record_layer_objects file)
  set(kind "")
  set(lines "")
  foreach(arg ${ARGN})
    if(arg MATCHES "^(LIBRARY|INTERFACE|TOOLBOX)$")
      string(TOLOWER ${arg} kind)
    else()
      string(APPEND lines "${kind}\t${arg}\t$<TARGET_OBJECTS:${arg}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${lines}")
endfunction()
