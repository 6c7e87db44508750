# vtr_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [QT] [TSAN] [DEPENDS target...] [LOCK name])
# Builds a GoogleTest executable and registers its tests with CTest. Tests run
# with the output folder as working directory, where the drivers and the
# definition files are. QT marks window tests: they run on the offscreen platform.
# TSAN marks concurrency tests that "make tsan" runs again under ThreadSanitizer.
# DEPENDS names what the test loads at run time (driver modules, emulators).
# LOCK names a resource (a fixed port) that tests holding the same name never
# use at the same time.
add_custom_target(tsan_tests)
function(vtr_add_test name)
  cmake_parse_arguments(T "QT;TSAN" "LOCK" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VTR_TEST_BIN_DIR="${VTR_BIN_DIR}"
    VTR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VTR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/testdata")
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(props TIMEOUT 300)
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_TSAN)
    add_dependencies(tsan_tests ${name})
    list(APPEND props LABELS tsan)
  endif()
  # Settings a test does not set up itself (the COM port numbers of a port
  # list, say) go to the build tree, never to the user's own. (One value per
  # property: lists do not pass the discovery script.)
  list(APPEND props ENVIRONMENT XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config)
  if(T_QT)
    list(APPEND props ENVIRONMENT_MODIFICATION QT_QPA_PLATFORM=set:offscreen)
  elseif(VTR_TSAN)
    # Window tests are not built under ThreadSanitizer.
    list(APPEND props ENVIRONMENT_MODIFICATION TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VTR_BIN_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# vtr_add_fuzzer(NAME SOURCES a.cpp LIBS lib1 [INSTRUMENT lib...])
# With VTR_FUZZ: a libFuzzer executable in build/fuzz, built with the address
# and undefined-behaviour sanitizers; INSTRUMENT names the libraries whose
# code the fuzzer is to follow (built with coverage for it). Without: nothing.
set(VTR_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
function(vtr_add_fuzzer name)
  if(NOT VTR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VTR_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${VTR_FUZZ_FLAGS})
  foreach(lib ${F_INSTRUMENT})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${VTR_FUZZ_FLAGS})
  endforeach()
endfunction()
