# Definition-file synchronisation, counter definitions and value scaling,
# units, setup storage and meter replacement.
target_sources(engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Unit_Counter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DbLocalIniCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Units.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_MeterSetup.cpp)

foreach(t Unit_CounterTest Un_DbLocalIniCheckTest Un_UnitsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine)
endforeach()

# A driver whose setup dialogs answer from files, for the setup storage tests.
set(conf_fixture_dir ${CMAKE_BINARY_DIR}/tests/conffix)
vtr_add_driver(vtr_setupfix SOURCES ${engine_shared_tests}/SetupFixtureDriver.cpp LIBS mrapi)
set_target_properties(vtr_setupfix PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${conf_fixture_dir})
vtr_add_test(Un_MeterSetupTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MeterSetupTest.cpp
             LIBS engine DEPENDS vtr_setupfix)
target_compile_definitions(Un_MeterSetupTest PRIVATE FIXTURE_DRIVER_DIR="${conf_fixture_dir}")
