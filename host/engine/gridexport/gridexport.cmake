# The file writers of grid exports, without Qt and without the database: the
# main program's export dialog and the driver tester both link them.
find_package(pugixml REQUIRED)
pkg_check_modules(GRID_EXPORT_ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GRID_EXPORT_XLSX REQUIRED IMPORTED_TARGET xlsxwriter)

add_library(grid_export STATIC ${CMAKE_CURRENT_LIST_DIR}/Un_GridExport.cpp ${CMAKE_CURRENT_LIST_DIR}/Un_GridExportValue.cpp)
target_link_libraries(grid_export PUBLIC platform pugixml::pugixml PkgConfig::GRID_EXPORT_ZIP
                      PkgConfig::GRID_EXPORT_XLSX)

vtr_add_test(Un_GridExportTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_GridExportTest.cpp LIBS grid_export)
