# Header-only linear algebra; BLAS for whole dense arrays.
add_library(lavo INTERFACE)
target_include_directories(lavo INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lavo INTERFACE ${OPENBLAS_LIB})
