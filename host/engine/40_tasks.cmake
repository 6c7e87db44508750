# The task model and the readout road: tasks, their runs, the host meter
# jobs, the task list and the scheduler thread.
if(TARGET engine)
  target_sources(engine PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_TaskSchedule.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_DateTimeText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_TaskSetup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Task.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_RunningTask.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Meters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_TaskList.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Scheduler.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ThreadScroll.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_LogReadout.cpp)
  target_link_libraries(engine PUBLIC framework_base)
  vtr_add_test(Un_TaskScheduleTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TaskScheduleTest.cpp LIBS engine)
  vtr_add_test(Un_TaskTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TaskTest.cpp LIBS engine)
endif()

# A host engine without windows for the tests and benchmarks.
if(TARGET engine)
  add_library(engine_harness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/harness/Un_EngineHarness.cpp)
  target_link_libraries(engine_harness PUBLIC engine)
  vtr_add_test(Un_SchedulerTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_SchedulerTest.cpp
               LIBS engine_harness DEPENDS vtr_sml TSAN)
endif()
if(TARGET engine)
  vtr_add_test(Un_ThreadScrollTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ThreadScrollTest.cpp LIBS engine)
endif()
