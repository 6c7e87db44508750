# The home page, the occurrence list and report, and the archive summary
# pages: the client frames of the views that are not lists of a record kind.
# Built into vtrremote_ui (Qt Print Support).
if(VTR_WITH_QT AND TARGET ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets PrintSupport Test)
  set(ui_browsing_units Fr_MyDatabase Dm_Evn Fr_Evn Fo_Report Fr_Archive)
  set(ui_browsing_sources)
  foreach(u ${ui_browsing_units})
    list(APPEND ui_browsing_sources ${CMAKE_CURRENT_LIST_DIR}/${u}.cpp ${CMAKE_CURRENT_LIST_DIR}/${u}.h)
  endforeach()

  # Over a started program.
  foreach(t Fr_MyDatabaseTest Fr_EvnTest Fo_ReportTest Fr_ArchiveTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS vtrremote_ui Qt6::Test QT
                 DEPENDS vtr_sml)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
