# The schedule wizard and the task export form of a task's set-up.
if(VTR_WITH_QT AND TARGET vtrremote)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(schedule_units Di_ScheduleWzr Di_TskExpWzr co_TypedTimeEdit)
  set(schedule_sources)
  foreach(u ${schedule_units})
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND schedule_sources ${CMAKE_CURRENT_LIST_DIR}/${u}.cpp ${CMAKE_CURRENT_LIST_DIR}/${u}.h)
  endforeach()
  add_library(wizards_schedule STATIC ${schedule_sources})
  set_target_properties(wizards_schedule PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_schedule PUBLIC ui ui_tools engine Qt6::Core Qt6::Widgets)
  # Whole, so that its entry points register themselves when the program starts.
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_schedule>")

  vtr_add_test(Di_ScheduleWzrTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ScheduleWzrTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_schedule>" Qt6::Test QT)
  vtr_add_test(Di_TskExpWzrTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_TskExpWzrTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_schedule>" Qt6::Test QT)
endif()
