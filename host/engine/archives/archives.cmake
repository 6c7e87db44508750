# Archives, daily maintenance, database check, backup and restore, cascade
# deletes, read marking and receivers.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Backup and restore stand on their own: they see files and SQLite only.
add_library(engine_backup STATIC ${CMAKE_CURRENT_LIST_DIR}/Un_Backup.cpp ${CMAKE_CURRENT_LIST_DIR}/Un_Leftovers.cpp)
# The restore opens the databases of an archive before it hands them over.
target_link_libraries(engine_backup PUBLIC PkgConfig::LIBZIP SQLite::SQLite3 platform)

target_sources(engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Un_DataCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_TblArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DeleteUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_TblMaintainance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_BrowsedUtils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Receiver.cpp)
# Maintenance converts local midnight to UTC by the time-zone cache.
target_link_libraries(engine PUBLIC engine_backup framework_base)

# A driver that receives, for the receive engine's test.
vtr_add_driver(vtr_rcvfix SOURCES ${engine_shared_tests}/ReceiverFixtureDriver.cpp LIBS mrapi)
set_target_properties(vtr_rcvfix PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/rcvfix)
vtr_add_test(Un_ReceiverTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ReceiverTest.cpp
             LIBS engine DEPENDS vtr_rcvfix TSAN)
target_compile_definitions(Un_ReceiverTest PRIVATE RECEIVER_FIXTURE_DRIVER="$<TARGET_FILE:vtr_rcvfix>")

vtr_add_test(Un_BackupTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_BackupTest.cpp
             LIBS engine PkgConfig::LIBZIP)

foreach(t Un_DataCheckTest Un_TblArchiveTest Un_DeleteUtilsTest Un_TblMaintainanceTest Un_BrowsedUtilsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine)
endforeach()
