# Backup and restore of a database folder (zip archives through libzip).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(engine_backup STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Un_Backup.cpp)
target_link_libraries(engine_backup PUBLIC PkgConfig::LIBZIP)
vtr_add_test(Un_BackupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_BackupTest.cpp
             LIBS engine_backup PkgConfig::LIBZIP)

# The database check: verify, repair and optimize every table of a folder.
find_package(SQLiteCpp REQUIRED)
add_library(engine_check STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Un_DataCheck.cpp)
target_link_libraries(engine_check PUBLIC SQLiteCpp)
vtr_add_test(Un_DataCheckTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DataCheckTest.cpp
             LIBS engine_check)

if(TARGET engine)
  target_link_libraries(engine PUBLIC engine_backup engine_check)
endif()
