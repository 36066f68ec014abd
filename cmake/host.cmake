# The Vudavo stand-in: a shared library the toolbox links against, as it would
# link against the environment's own libraries.
add_library(vudavo_host SHARED
  host/vudavo_host.cc
)
target_include_directories(vudavo_host PUBLIC ${PROJECT_SOURCE_DIR}/host)
