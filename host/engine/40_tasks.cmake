# The task model: tasks, their parameters, schedules and next runs.
if(TARGET engine)
  target_sources(engine PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_TaskSchedule.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_DateTimeText.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_TaskSetup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Task.cpp)
  target_link_libraries(engine PUBLIC framework_base)
  vtr_add_test(Un_TaskScheduleTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TaskScheduleTest.cpp LIBS engine)
  vtr_add_test(Un_TaskTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TaskTest.cpp LIBS engine)
endif()
