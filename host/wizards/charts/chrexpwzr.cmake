# The chart and export-set wizard (wizards_chrexpwzr): its data module and
# window; the library registers the wizard's entry points itself.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(chrexpwzr_sources)
  foreach(u Dm_ChrExpWzr Di_ChrExpWzr)
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND chrexpwzr_sources ${CMAKE_CURRENT_LIST_DIR}/${u}.cpp ${CMAKE_CURRENT_LIST_DIR}/${u}.h)
  endforeach()
  add_library(wizards_chrexpwzr STATIC ${chrexpwzr_sources})
  set_target_properties(wizards_chrexpwzr PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_chrexpwzr PUBLIC ui ui_tools engine Qt6::Core Qt6::Widgets)
  # Whole, so that its entry points register themselves when the program starts.
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_chrexpwzr>")

  vtr_add_test(Di_ChrExpWzrTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ChrExpWzrTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_chrexpwzr>" Qt6::Test QT)
endif()
