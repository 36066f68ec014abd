# Compile time. Precompiled headers: the standard library and the toolbox's core
# headers are parsed once per configuration instead of once per source. Unity
# builds: the library's sources are compiled a few at a time in one unit, so the
# templates they share are instantiated and optimised once. Sources must still
# include what they use and keep file-local names distinct across the library:
# configure with -DVM_PCH=OFF -DVM_UNITY=OFF to check that they compile alone.
option(VM_PCH "Precompile the common headers" ON)
option(VM_UNITY "Compile the library's sources in batches" ON)

# The tests' own code runs with AddressSanitizer and the arithmetic checks of
# UndefinedBehaviorSanitizer; the dynamic-type, alignment and null checks, whose
# instrumentation of the test framework's templates doubles the tests' compile
# time, stay on the library, which is where the tests look for faults (ASan
# reports null accesses in the tests themselves). So does the check of locals used
# after their scope, which guards every temporary of every assertion and costs a
# seventh of the tests' compile time; heap, global and stack-overflow checks stay.
set(VM_TEST_SANITIZE_TRIM "")
if(VM_SANITIZE)
  set(VM_TEST_SANITIZE_TRIM -fno-sanitize=vptr,alignment,null,nonnull-attribute,returns-nonnull-attribute
                            -fno-sanitize-address-use-after-scope)
endif()

# One holder per kind of source, with exactly the flags of the sources that reuse
# its precompiled header (library objects are position-independent code, tests
# are executables).
function(vm_test_compile_settings name)
  target_link_libraries(${name} PRIVATE GTest::gtest Threads::Threads)
  # Shared test headers are named bare ("scratch_dir_test_util.h").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE VM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # Test code is not optimised; the library it calls keeps the configuration's flags
  # (-Og under the sanitizers). Generating the tests' code is most of their compile
  # time, and -O1 cost a quarter more of it than it saved at run time; -Og on the
  # test sources cost a fifth to a half more for what the library's -Og already gave.
  # Release builds also drop the tests' debug information.
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    target_compile_options(${name} PRIVATE -O0 -g0)
  elseif(VM_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_options(${name} PRIVATE ${VM_TEST_SANITIZE_TRIM})
endfunction()

# Targets with C sources (the sparse gateways) have no use for C++ headers.
function(vm_reuse_pch target holder)
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.c$")
  if(NOT srcs)
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endif()
endfunction()

if(VM_PCH)
  # The library's header holds library headers only, so that library code cannot use
  # interface types by mistake; the interface and the gateway get their own.
  add_library(vm_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/holder.cc)
  target_include_directories(vm_pch_library PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(vm_pch_library PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/library.h)
  foreach(lib ${VM_LIBRARY_OBJECT_LIBS})
    vm_reuse_pch(${lib} vm_pch_library)
  endforeach()
  add_library(vm_pch_interface OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/holder.cc)
  target_include_directories(vm_pch_interface PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_precompile_headers(vm_pch_interface PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/interface.h)
  foreach(lib ${VM_INTERFACE_OBJECT_LIBS})
    vm_reuse_pch(${lib} vm_pch_interface)
  endforeach()

  add_executable(vm_pch_tests ${PROJECT_SOURCE_DIR}/cmake/pch/holder_main.cc)
  vm_test_compile_settings(vm_pch_tests)
  target_include_directories(vm_pch_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/host)
  target_precompile_headers(vm_pch_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/tests.h)
endif()

if(VM_UNITY)
  foreach(lib ${VM_LIBRARY_OBJECT_LIBS} ${VM_INTERFACE_OBJECT_LIBS})
    get_target_property(srcs ${lib} SOURCES)
    set(c_srcs ${srcs})
    list(FILTER c_srcs INCLUDE REGEX "\\.c$")
    if(c_srcs)
      continue()
    endif()
    # Each command file defines its sub-commands under the same short names; SuperLU's
    # headers declare the BLAS their own way.
    foreach(src ${srcs})
      if(src MATCHES "interface/commands/vm_[a-z_]+\\.cc$" OR src MATCHES "src/lavo/velmor_superlu(_pivot_watch)?\\.cc$")
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    set_target_properties(${lib} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A source seen through a batch looks like a header to this warning.
    target_compile_options(${lib} PRIVATE -Wno-subobject-linkage)
  endforeach()
endif()
