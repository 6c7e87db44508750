# The task model: schedules and their next runs.
add_library(engine_tasks STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_TaskSchedule.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DateTimeText.cpp)
target_link_libraries(engine_tasks PUBLIC mrapi)
if(TARGET engine)
  target_link_libraries(engine PUBLIC engine_tasks)
endif()

vtr_add_test(Un_TaskScheduleTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TaskScheduleTest.cpp LIBS engine_tasks)
