# The task model and the readout road: tasks, their runs, the host meter
# jobs, the task list, the scheduler thread, and storing readouts and
# occurrences with their thresholds and progress checks.
target_sources(engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Un_TaskSchedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DateTimeText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_TaskSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_RunningTask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Meters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_TaskList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Scheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ThreadScroll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ReadoutStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dm_th.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ProgressCheck.cpp)
target_link_libraries(engine PUBLIC framework_base)

foreach(t Un_TaskScheduleTest Un_TaskTest Un_ThreadScrollTest Un_ReadoutStoreTest dm_thTest Un_ProgressCheckTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine)
endforeach()

# A host engine without windows for the end-to-end tests and the benchmarks.
add_library(engine_harness STATIC ${engine_shared_tests}/harness/Un_EngineHarness.cpp)
target_link_libraries(engine_harness PUBLIC engine)
vtr_add_test(Un_SchedulerTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_SchedulerTest.cpp
             LIBS engine_harness DEPENDS vtr_sml TSAN)
# The failure branches of task runs end to end, over the framework's test driver.
vtr_add_test(Un_RunningTaskTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_RunningTaskTest.cpp
             LIBS engine_harness DEPENDS vtr_testdrv vtr_sml)
target_compile_definitions(Un_RunningTaskTest PRIVATE VTR_TESTDRV_DIR="$<TARGET_FILE_DIR:vtr_testdrv>")
