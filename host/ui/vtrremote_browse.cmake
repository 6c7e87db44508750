# The home page, the occurrence list and report, and the archive summary
# pages: client frames of the views, so they live with the views.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
  set(browse_units Fr_MyDatabase Dm_Evn Fr_Evn Fo_Report Fr_Archive)
  foreach(u ${browse_units})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp)
      target_sources(vtrremote_ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${u}.h)
    endif()
  endforeach()
  target_link_libraries(vtrremote_ui PUBLIC Qt6::PrintSupport)

  foreach(t Fr_MyDatabaseTest Fr_EvnTest Fo_ReportTest Fr_ArchiveTest)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp)
      vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS vtrremote_ui Qt6::Test QT
                   DEPENDS vtr_sml)
      set_target_properties(${t} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
endif()
