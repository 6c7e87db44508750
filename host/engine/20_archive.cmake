# Backup and restore of a database folder (zip archives through libzip).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(engine_backup STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Un_Backup.cpp)
target_link_libraries(engine_backup PUBLIC PkgConfig::LIBZIP)
vtr_add_test(Un_BackupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_BackupTest.cpp
             LIBS engine_backup PkgConfig::LIBZIP)

# The database check and the archive managers: they read database files of
# a folder on their own short connections.
find_package(SQLiteCpp REQUIRED)
add_library(engine_archive STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DataCheck.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_TblArchive.cpp)
target_link_libraries(engine_archive PUBLIC mrapi SQLiteCpp)
vtr_add_test(Un_DataCheckTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DataCheckTest.cpp
             LIBS engine_archive)
vtr_add_test(Un_TblArchiveTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_TblArchiveTest.cpp
             LIBS engine_archive)

if(TARGET engine)
  target_link_libraries(engine PUBLIC engine_backup engine_archive)
endif()
