# The channels, groupings, charts, export sets and receivers lists, the
# meters pane, and the channel and grouping editors (library ui_browse, over
# the list bases of ui and the message boxes of ui_tools); the program links it.
if(VTR_WITH_QT AND TARGET ui_tools)
  set(ui_browse_units Un_ListUi Un_ListRows Un_ListCommands Dm_DetMst Fr_DetMst Dm_Chn Fr_Chn Dm_ChnDetail
                      Fo_ChnDetail Fr_Chr Fr_Exp Fr_Grp Fr_GrpMst Dm_GrpDetail Fo_GrpDetail Fr_Rcv)
  set(ui_browse_sources)
  foreach(u ${ui_browse_units})
    list(APPEND ui_browse_sources ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${u}.h)
  endforeach()
  add_library(ui_browse STATIC ${ui_browse_sources})
  set_target_properties(ui_browse PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_browse PUBLIC ui_tools ui engine Qt6::Core Qt6::Widgets)
  if(TARGET vtrremote_ui)
    target_link_libraries(vtrremote_ui PUBLIC ui_browse)
  endif()

  vtr_add_test(Fr_ChnTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Fr_ChnTest.cpp LIBS ui_browse Qt6::Test QT
               DEPENDS vtr_sml)
  set_target_properties(Fr_ChnTest PROPERTIES AUTOMOC ON)
  # The road from an empty database to stored readings in the windows,
  # over a started program with its scheduler.
  if(TARGET vtrremote_ui AND TARGET engine_harness AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChannelPathTest.cpp)
    vtr_add_test(ChannelPathTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ChannelPathTest.cpp
                 LIBS vtrremote_ui engine_harness Qt6::Test QT DEPENDS vtr_sml)
    set_target_properties(ChannelPathTest PROPERTIES AUTOMOC ON)
  endif()
endif()
