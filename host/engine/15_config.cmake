# Definition-file synchronisation, per-database and per-user options,
# database selection, host time helpers, setup storage and meter replacement,
# counter definitions and value scaling.
if(TARGET engine)
  target_sources(engine PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Unit_Counter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbLocalIniCheck.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Options.cpp)

  foreach(t Unit_CounterTest Un_DbLocalIniCheckTest Un_OptionsTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine)
  endforeach()
endif()
