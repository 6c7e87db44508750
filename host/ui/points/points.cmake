# The "Meters" folder: the metering-point lists, the readings list, the
# counters pane and readout labels, the meter editor and its pages. Library
# ui_points, over frames and tools.
if(VTR_WITH_QT AND TARGET ui_tools)
  set(ui_points_units Fr_ReadersMst Fr_Mst Dm_DetCnt Un_ReadoutLabels Fr_DetCnt Dm_Rdt Fr_Rdt Dm_MstDetail Fo_MstDetail
                      Fr_MstRdt Fr_MstCnt Fr_MstEvn Fr_MstAddInf Fr_MstPict)
  ui_unit_sources(ui_points_sources ${ui_points_units})
  add_library(ui_points STATIC ${ui_points_sources})
  set_target_properties(ui_points PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_points PUBLIC ui_tools ui engine Qt6::Core Qt6::Widgets)

  # Over a started program.
  vtr_add_test(Fr_MstTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Fr_MstTest.cpp LIBS vtrremote_ui engine_harness
               Qt6::Test QT DEPENDS vtr_sml)
  set_target_properties(Fr_MstTest PROPERTIES AUTOMOC ON)
endif()
