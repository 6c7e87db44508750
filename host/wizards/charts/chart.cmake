# The chart windows: the data module, the chart frame and the chart window
# (library wizards_chart, Qt Charts and Print Support). The program links it
# whole, so that its entry points register themselves at start.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Charts PrintSupport Test)
  set(chart_dir ${CMAKE_CURRENT_SOURCE_DIR}/charts)
  set(chart_sources)
  foreach(u Dm_Chart Fr_Chart Fo_Chart)
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND chart_sources ${chart_dir}/${u}.cpp ${chart_dir}/${u}.h)
  endforeach()
  add_library(wizards_chart STATIC ${chart_sources})
  set_target_properties(wizards_chart PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_chart PUBLIC wizards_dbprogress ui ui_tools grid_export engine Qt6::Core Qt6::Widgets
                                             Qt6::Charts Qt6::PrintSupport)
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_chart>")

  foreach(t Dm_ChartTest Fr_ChartTest)
    vtr_add_test(${t} SOURCES ${chart_dir}/tests/${t}.cpp
                 LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_chart>" ui_channels Qt6::Test QT)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
