# The settings store and program paths (in engine_foundation), per-database
# and per-user options, database selection and the host time helpers.
target_sources(engine_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Unit_PlxUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Registry.cpp)
target_sources(engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Un_Options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_SelDb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_HostTime.cpp)

foreach(t Un_RegistryTest Unit_PlxUtilsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine_foundation)
endforeach()
foreach(t Un_SelDbTest Un_HostTimeTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine)
endforeach()
# The options are read by the scheduler thread while the main thread writes them.
vtr_add_test(Un_OptionsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_OptionsTest.cpp LIBS engine TSAN)
