# The channels, groupings, charts, export sets and receivers lists, the
# meters pane, and the channel and grouping editors. Library ui_channels,
# over frames and common; the program links it.
if(VTR_WITH_QT AND TARGET ui_tools)
  set(ui_channels_units Un_ListUi Un_ListRows Un_ListCommands Dm_DetMst Fr_DetMst Dm_Chn Fr_Chn Dm_ChnDetail
                        Fo_ChnDetail Fr_Chr Fr_Exp Fr_Grp Fr_GrpMst Dm_GrpDetail Fo_GrpDetail Fr_Rcv)
  ui_unit_sources(ui_channels_sources ${ui_channels_units})
  add_library(ui_channels STATIC ${ui_channels_sources})
  set_target_properties(ui_channels PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_channels PUBLIC ui_tools ui engine Qt6::Core Qt6::Widgets)

  vtr_add_test(Fr_ChnTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Fr_ChnTest.cpp LIBS ui_channels Qt6::Test QT
               DEPENDS vtr_sml)
  set_target_properties(Fr_ChnTest PROPERTIES AUTOMOC ON)
endif()
