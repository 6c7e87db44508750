# The channels, groupings, charts, export sets and receivers lists, the
# meters pane, and the channel and grouping editors.
if(VTR_WITH_QT AND TARGET ui)
  set(ui_channel_units Un_ListUi Dm_DetMst Fr_DetMst Dm_Chn Fr_Chn Dm_ChnDetail Fo_ChnDetail Fr_Chr Fr_Exp Fr_Grp
                       Fr_GrpMst Dm_GrpDetail Fo_GrpDetail Fr_Rcv)
  foreach(u ${ui_channel_units})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp)
      target_sources(ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${u}.h)
    endif()
  endforeach()

  foreach(t Fr_ChnTest)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp)
      vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS ui Qt6::Test QT DEPENDS vtr_sml)
      set_target_properties(${t} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
endif()
