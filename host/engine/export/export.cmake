# Export sets and their engine: definitions, the export data module, the
# export runner and a task's automatic export, Qt-free so that the scheduler
# thread runs them; and the value texts that the export, the windows and the
# task export share.
add_library(host_value_to_text STATIC ${CMAKE_CURRENT_LIST_DIR}/Un_ValueToText.cpp)
target_link_libraries(host_value_to_text PUBLIC mrapi)

add_library(export_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_ChrExpSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dm_Export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_TaskExport.cpp)
target_link_libraries(export_engine PUBLIC engine_foundation framework_base grid_export host_value_to_text)
target_link_libraries(engine PUBLIC export_engine)

vtr_add_test(Un_HostValueToTextTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ValueToTextTest.cpp
             LIBS host_value_to_text)
foreach(t Un_ChrExpSetupTest Dm_ExportTest Un_ExportTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp ${engine_shared_tests}/ExportFixture.cpp
               LIBS export_engine)
endforeach()
vtr_add_test(Un_TaskExportTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_TaskExportTest.cpp
                                      ${engine_shared_tests}/ExportFixture.cpp
             LIBS engine_harness pugixml::pugixml PkgConfig::GRID_EXPORT_ZIP DEPENDS vtr_sml)
