# The driver tester vtr_tstr: its window-free core (tester_core: binding,
# setups, printing, the readout worker, the pane line lists), its windows
# (tester_ui) and the program. It binds the driver through mrapi_host and
# exports through grid_export; it has no database.
add_library(tester_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_TesterBinding.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_TesterPrint.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_LineList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ReadoutTestThread.cpp)
target_link_libraries(tester_core PUBLIC mrapi_host engine_foundation value_to_text framework_base platform
                      Threads::Threads)

# A driver for the tester's fault tests: it never sets its event, reports
# the end of a meter scan twice and lists extended functions in groups 0 and 2.
vtr_add_driver(vtr_tsilent SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/TesterFixtureDriver.cpp LIBS mrapi)
set_target_properties(vtr_tsilent PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/testerfix)

vtr_add_test(Un_TesterPrintTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TesterPrintTest.cpp LIBS tester_core TSAN)

if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  find_package(pugixml REQUIRED)
  pkg_check_modules(TESTER_TEST_ZIP REQUIRED IMPORTED_TARGET libzip)
  add_library(tester_ui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_Main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Splash.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_Main.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Splash.h)
  set_target_properties(tester_ui PROPERTIES AUTOMOC ON)
  target_link_libraries(tester_ui PUBLIC tester_core grid_export Qt6::Core Qt6::Widgets)

  add_executable(vtr_tstr ${CMAKE_CURRENT_SOURCE_DIR}/vtr_tstr.cpp)
  target_link_libraries(vtr_tstr PRIVATE tester_ui)

  vtr_add_test(Fo_MainTesterTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Fo_MainTest.cpp
    LIBS tester_ui sml pugixml::pugixml PkgConfig::TESTER_TEST_ZIP QT
    DEPENDS vtr_sml vtr_tsilent vtr_noident vtr_tstr)
  set_target_properties(Fo_MainTesterTest PROPERTIES AUTOMOC ON)
  target_compile_definitions(Fo_MainTesterTest PRIVATE
    SILENT_DRIVER="$<TARGET_FILE:vtr_tsilent>" NOIDENT_DRIVER="$<TARGET_FILE:vtr_noident>"
    SIMULATION_DRIVER="$<TARGET_FILE:vtr_sml>" TESTER_PROGRAM="$<TARGET_FILE:vtr_tstr>")
endif()
