# The bases the lists, panes and editors build on: the hidden main form and
# its notification hub, the frame bases, the list frame and detail pane
# bases, the record editor base, the grid of every list with its helpers, the
# additional columns and grid export dialogs, and the frame classes the
# navigation tree opens. Sources of library ui, over common.
if(VTR_WITH_QT AND TARGET ui)
  set(ui_frames_units Fo_CommonMain Fo_ReadersMain Fo_Main Fr_AMRFrame Fr_AMRMainFrame Fr_AMRMainGridFrame
                      Fr_AMRDetailFrame Fr_AMRDetailGridFrame Fo_AMRDetail Dm_AMRDetail Un_DbGrid Un_GridUtils
                      Di_AddColSel Di_GridWysiwygExport Un_FrameClasses)
  ui_unit_sources(ui_frames_sources ${ui_frames_units})
  target_sources(ui PRIVATE ${ui_frames_sources})
  # The grid export dialog writes through the Qt-free export writers.
  target_link_libraries(ui PUBLIC grid_export)

  foreach(t Fo_MainTest Fr_AMRMainFrameTest Fr_AMRMainGridFrameTest Fo_AMRDetailTest Di_GridWysiwygExportTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS ui Qt6::Test QT)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
