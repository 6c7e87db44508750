# The metering-point lists, their editor and pages, the readouts list and the
# readout counters pane.
if(VTR_WITH_QT AND TARGET ui_tools)
  set(ui_points_units Fr_ReadersMst Fr_Mst Dm_DetCnt Un_ReadoutLabels Fr_DetCnt Dm_Rdt Fr_Rdt Dm_MstDetail Fo_MstDetail
                      Fr_MstRdt Fr_MstCnt Fr_MstEvn Fr_MstAddInf Fr_MstPict)
  set(ui_points_sources)
  foreach(u ${ui_points_units})
    list(APPEND ui_points_sources ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${u}.h)
  endforeach()
  add_library(ui_points STATIC ${ui_points_sources})
  set_target_properties(ui_points PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_points PUBLIC ui_tools ui engine Qt6::Core Qt6::Widgets)

  foreach(t Fr_MstTest Fo_MstDetailTest Fr_RdtTest DamagedDatabaseTest)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp)
      vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS vtrremote_ui engine_harness
                   Qt6::Test QT DEPENDS vtr_sml)
      set_target_properties(${t} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
endif()
