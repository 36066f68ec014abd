# Containers, stored objects, errors (namespace dal and the library's error layer).
add_library(dal OBJECT
  src/lavo_error.cc
)
target_include_directories(dal PUBLIC ${PROJECT_SOURCE_DIR}/src)
list(APPEND VM_OBJECT_LIBS dal)
