# The failure branches of task runs end to end, over the framework's test driver.
if(TARGET engine_harness)
  vtr_add_test(Un_RunningTaskTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_RunningTaskTest.cpp
               LIBS engine_harness DEPENDS vtr_testdrv vtr_sml)
  target_compile_definitions(Un_RunningTaskTest PRIVATE VTR_TESTDRV_DIR="$<TARGET_FILE_DIR:vtr_testdrv>")
endif()
