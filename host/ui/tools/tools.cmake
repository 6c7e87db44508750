# The tool windows over the engine's logic: counter definitions, mediums and
# units, database check, backup and restore, thresholds and progress checks.
# Library ui_tools (Qt Charts), over common.
if(VTR_WITH_QT AND TARGET ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Charts Test)

  set(ui_tools_units Di_Counters Di_Units Fr_ThBand Fr_th Fr_MstPch Di_ThPch Di_DataCheck Di_BackupSetup)
  ui_unit_sources(ui_tools_sources ${ui_tools_units})
  add_library(ui_tools STATIC ${ui_tools_sources})
  set_target_properties(ui_tools PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_tools PUBLIC ui engine Qt6::Core Qt6::Widgets Qt6::Charts)

  foreach(t Di_CountersTest Di_UnitsTest Di_ThPchTest Di_DataCheckTest Di_BackupSetupTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS ui_tools Qt6::Test QT)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
