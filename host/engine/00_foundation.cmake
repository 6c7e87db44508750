# The host engine library: the Qt-free core of the main program. This
# fragment creates the target; later fragments add their sources to it with
# target_sources or link their own libraries into it.
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)

add_library(engine STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbTime.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbLocalConst.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbLocalStruct.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbConnection.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Dm_ReadersMain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Dm_Main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Dm_Scheduler.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Dm_Mst.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_Collections.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_Messages.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_Utils.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Unit_PlxUtils.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_Registry.cpp)
# The occurrence texts of the data module use the host's driver wrappers
# (mrapi_host, linked in by its own fragment) and the time-zone cache.
target_link_libraries(engine PUBLIC framework_base mrapi platform SQLiteCpp SQLite::SQLite3 Threads::Threads)

vtr_add_test(Un_DbTimeTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbTimeTest.cpp LIBS engine)
vtr_add_test(Un_DbLocalStructTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbLocalStructTest.cpp LIBS engine)
vtr_add_test(Un_DbConnectionTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbConnectionTest.cpp LIBS engine TSAN)
foreach(t Un_CollectionsTest Un_UtilsTest Un_RegistryTest Unit_PlxUtilsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine)
endforeach()
vtr_add_test(Un_MessagesTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_MessagesTest.cpp LIBS engine TSAN)
foreach(t Dm_ReadersMainTest Dm_MstTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine)
endforeach()
