# Precompiled headers: the standard library and the toolbox's core headers are
# parsed once per configuration instead of once per source. Sources must still
# include what they use: configure with -DVM_PCH=OFF to check that they do.
option(VM_PCH "Precompile the common headers" ON)

# The tests' own code runs with AddressSanitizer and the arithmetic checks of
# UndefinedBehaviorSanitizer; the dynamic-type, alignment and null checks, whose
# instrumentation of the test framework's templates doubles the tests' compile
# time, stay on the library, which is where the tests look for faults (ASan
# reports null accesses in the tests themselves).
set(VM_TEST_SANITIZE_TRIM "")
if(VM_SANITIZE)
  set(VM_TEST_SANITIZE_TRIM -fno-sanitize=vptr,alignment,null,nonnull-attribute,returns-nonnull-attribute)
endif()

# One holder per kind of source, with exactly the flags of the sources that reuse
# its precompiled header (library objects are position-independent code, tests
# are executables).
function(vm_test_compile_settings name)
  target_link_libraries(${name} PRIVATE GTest::gtest Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE VM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # Test code needs little optimisation and no full debug information; the library
  # it calls keeps the configuration's flags. This keeps the test build fast.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -O1 -g0)
  endif()
  target_compile_options(${name} PRIVATE ${VM_TEST_SANITIZE_TRIM})
endfunction()

if(VM_PCH)
  add_library(vm_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/holder.cc)
  target_precompile_headers(vm_pch_library PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/library.h)
  foreach(lib ${VM_OBJECT_LIBS})
    # C sources (the sparse gateways) have no use for C++ headers.
    get_target_property(srcs ${lib} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.c$")
    if(NOT srcs)
      target_precompile_headers(${lib} REUSE_FROM vm_pch_library)
    endif()
  endforeach()

  add_executable(vm_pch_tests ${PROJECT_SOURCE_DIR}/cmake/pch/holder_main.cc)
  vm_test_compile_settings(vm_pch_tests)
  target_precompile_headers(vm_pch_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.h)
endif()
