# Backup and restore of a database folder (zip archives through libzip).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(engine_backup STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Un_Backup.cpp)
target_link_libraries(engine_backup PUBLIC PkgConfig::LIBZIP)
vtr_add_test(Un_BackupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_BackupTest.cpp
             LIBS engine_backup PkgConfig::LIBZIP)
if(TARGET engine)
  target_link_libraries(engine PUBLIC engine_backup)
endif()
