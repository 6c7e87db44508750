# The grids of the lists, the list frame and detail pane bases, the record
# editor base, the additional columns dialog and the entry points of the
# windows built elsewhere.
if(VTR_WITH_QT AND TARGET ui)
  set(ui_list_units Un_DbGrid Un_WindowRead Un_GridUtils Un_EntryPoints Di_AddColSel Fr_AMRDetailFrame
                    Fr_AMRDetailGridFrame Fo_AMRDetail Dm_AMRDetail)
  foreach(u ${ui_list_units})
    target_sources(ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${u}.h)
  endforeach()
  target_sources(ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Un_ValueToText.h)
  target_link_libraries(ui PUBLIC host_value_to_text)

  foreach(t Fr_AMRMainGridFrameTest Fo_AMRDetailTest)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp)
      vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS ui Qt6::Test QT)
      set_target_properties(${t} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
endif()
