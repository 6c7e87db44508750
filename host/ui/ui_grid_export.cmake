# The grid export dialog over the Qt-free export writers.
if(VTR_WITH_QT AND TARGET ui)
  target_sources(ui PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_GridWysiwygExport.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_GridWysiwygExport.h)
  target_link_libraries(ui PUBLIC grid_export)

  vtr_add_test(Di_GridWysiwygExportTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Di_GridWysiwygExportTest.cpp
    LIBS ui Qt6::Test QT)
  set_target_properties(Di_GridWysiwygExportTest PROPERTIES AUTOMOC ON)
endif()
