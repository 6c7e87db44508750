# The task meter-selection wizard (library wizards_tskmtr), linked whole into
# the program so that its entry points register themselves.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  add_library(wizards_tskmtr STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Di_TskMtrWzr.cpp
    # moc needs the headers of the Q_OBJECT classes listed with the target
    ${CMAKE_CURRENT_LIST_DIR}/Di_TskMtrWzr.h)
  set_target_properties(wizards_tskmtr PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_tskmtr PUBLIC ui_tools ui engine Qt6::Core Qt6::Widgets)
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_tskmtr>")

  # A driver that answers the channel queries from the channel's setup text,
  # alone in its folder.
  set(tskmtr_fixture_dir ${CMAKE_BINARY_DIR}/tests/tskmtrfix)
  vtr_add_driver(vtr_tskmtrfix SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/TskMtrFixtureDriver.cpp LIBS mrapi)
  set_target_properties(vtr_tskmtrfix PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${tskmtr_fixture_dir})

  vtr_add_test(Di_TskMtrWzrTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_TskMtrWzrTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_tskmtr>" ui_channels Qt6::Test QT
               DEPENDS vtr_tskmtrfix)
  target_compile_definitions(Di_TskMtrWzrTest PRIVATE TSKMTR_FIXTURE_DIR="${tskmtr_fixture_dir}")
  set_target_properties(Di_TskMtrWzrTest PROPERTIES AUTOMOC ON)
endif()
