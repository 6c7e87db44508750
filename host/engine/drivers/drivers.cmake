# Driver discovery, the driver list and the wrappers of every driver export.
# The driver tester links the same library.
add_library(mrapi_host STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_MrapiDriversManagement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_MrapiFunctions.cpp)
target_link_libraries(mrapi_host PUBLIC mrapi platform)
target_link_libraries(engine PUBLIC mrapi_host)

# Two small driver libraries for the binding tests: one that identifies itself
# and lacks most exports, one without MRAPI_IDENTIFY_DRIVER.
set(host_fixture_dir ${CMAKE_BINARY_DIR}/tests/hostfix)
foreach(variant hostfake noident)
  vtr_add_driver(vtr_${variant} SOURCES ${engine_shared_tests}/FixtureDriver.cpp LIBS mrapi)
  set_target_properties(vtr_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${host_fixture_dir})
endforeach()
target_compile_definitions(vtr_noident PRIVATE FIXTURE_WITHOUT_IDENTIFY)

vtr_add_test(Un_MrapiDriversManagementTest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MrapiDriversManagementTest.cpp
  LIBS mrapi_host DEPENDS vtr_hostfake vtr_noident vtr_sml TSAN)
target_compile_definitions(Un_MrapiDriversManagementTest PRIVATE
  FIXTURE_DRIVER="$<TARGET_FILE:vtr_hostfake>" FIXTURE_NOIDENT="$<TARGET_FILE:vtr_noident>"
  SIMULATION_DRIVER="$<TARGET_FILE:vtr_sml>")
