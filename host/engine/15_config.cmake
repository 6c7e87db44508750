# Definition-file synchronisation, per-database and per-user options,
# database selection, host time helpers, setup storage and meter replacement,
# counter definitions and value scaling.
if(TARGET engine)
  target_sources(engine PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Unit_Counter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbLocalIniCheck.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_MeterSetup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_SelDb.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_HostTime.cpp)

  foreach(t Unit_CounterTest Un_DbLocalIniCheckTest Un_SelDbTest Un_HostTimeTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine)
  endforeach()
  # The options are read by the scheduler thread while the main thread writes them.
  vtr_add_test(Un_OptionsTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_OptionsTest.cpp LIBS engine TSAN)

  # A driver whose setup dialogs answer from files, for the setup storage tests.
  set(conf_fixture_dir ${CMAKE_BINARY_DIR}/tests/conffix)
  vtr_add_driver(vtr_setupfix SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/SetupFixtureDriver.cpp LIBS mrapi)
  set_target_properties(vtr_setupfix PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${conf_fixture_dir})
  vtr_add_test(Un_MeterSetupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_MeterSetupTest.cpp
               LIBS engine DEPENDS vtr_setupfix)
  target_compile_definitions(Un_MeterSetupTest PRIVATE FIXTURE_DRIVER_DIR="${conf_fixture_dir}")
endif()
