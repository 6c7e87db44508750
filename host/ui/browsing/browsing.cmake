# The home page, the occurrence list and report, and the archive summary
# pages: the client frames of the views that are not lists of a record kind.
# Library ui_browsing (Qt Print Support), over frames and common.
if(VTR_WITH_QT AND TARGET ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets PrintSupport Test)
  set(ui_browsing_units Fr_MyDatabase Dm_Evn Fr_Evn Fo_Report Fr_Archive)
  ui_unit_sources(ui_browsing_sources ${ui_browsing_units})
  add_library(ui_browsing STATIC ${ui_browsing_sources})
  set_target_properties(ui_browsing PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_browsing PUBLIC ui engine Qt6::Core Qt6::Widgets Qt6::PrintSupport)

  # Over a started program.
  foreach(t Fr_MyDatabaseTest Fr_EvnTest Fo_ReportTest Fr_ArchiveTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS vtrremote_ui Qt6::Test QT
                 DEPENDS vtr_sml)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
