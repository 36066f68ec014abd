# host/: the Vudavo stand-in: a shared library the toolbox links against, as it would
# link against the environment's own libraries. It must not link the toolbox:
# users register the toolbox's entry with vdh::set_entry.
add_library(vudavo_host SHARED
  host/vd_state.cc
  host/vd_values.cc
  host/vd_display.cc
  host/vudavo_api.cc
  host/vudavo_host.cc
)
target_include_directories(vudavo_host PUBLIC ${PROJECT_SOURCE_DIR}/host)

# The shell over the stand-in, with the toolbox loaded: build/vmsh. Its language
# is compiled once for the shell and for the host's tests.
add_library(vmsh_lang OBJECT host/vmsh_lex.cc host/vmsh_parse.cc host/vmsh_values.cc host/vmsh_ops.cc
            host/vmsh_index.cc host/vmsh_builtins.cc host/vmsh_eval.cc)
add_executable(vmsh host/vmsh_main.cc $<TARGET_OBJECTS:vmsh_lang>)
target_link_libraries(vmsh PRIVATE scivelmor_c vudavo_host)
