# The tasks list and the task and receiver pane (wizards_taskframes); the
# program links it whole, so that its frame class and entries register
# themselves at start.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(taskframes_sources)
  foreach(u Dm_DetSch Fr_DetSch Fr_Sch)
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND taskframes_sources ${CMAKE_CURRENT_LIST_DIR}/${u}.cpp ${CMAKE_CURRENT_LIST_DIR}/${u}.h)
  endforeach()
  add_library(wizards_taskframes STATIC ${taskframes_sources})
  set_target_properties(wizards_taskframes PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_taskframes PUBLIC ui_channels ui engine Qt6::Core Qt6::Widgets)
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_taskframes>")

  vtr_add_test(Fr_SchTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Fr_SchTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_taskframes>" vtrremote_ui engine_harness Qt6::Test QT
               DEPENDS vtr_sml)
  set_target_properties(Fr_SchTest PROPERTIES AUTOMOC ON)
endif()
