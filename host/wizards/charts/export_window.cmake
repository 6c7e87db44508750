# The export-set window (TFoExport with its frame TFrExport) over the export
# engine; the program links it whole so that its entry point registers itself.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(export_window_sources)
  foreach(u Fr_Export Fo_Export)
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND export_window_sources ${CMAKE_CURRENT_SOURCE_DIR}/charts/${u}.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/charts/${u}.h)
  endforeach()
  add_library(wizards_export STATIC ${export_window_sources})
  set_target_properties(wizards_export PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_export PUBLIC wizards_dbprogress export_engine ui ui_tools engine Qt6::Core Qt6::Widgets)
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_export>")

  if(TARGET engine_harness)
    vtr_add_test(Fo_ExportTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/charts/tests/Fo_ExportTest.cpp
                 LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_export>" engine_harness Qt6::Test QT DEPENDS vtr_sml)
    set_target_properties(Fo_ExportTest PROPERTIES AUTOMOC ON)
  endif()
endif()
