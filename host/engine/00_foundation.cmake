# The host engine library: the Qt-free core of the main program. This
# fragment creates the target; later fragments add their sources to it with
# target_sources or link their own libraries into it.
#
# The foundation (schema, connections, data modules, lists, messages,
# settings, exception log) is its own library inside engine, so that its
# tests build and run whatever the later parts of engine are doing.
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)

add_library(engine_foundation STATIC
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
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_Registry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ExceptionUtils.cpp)
# The occurrence texts of the data module use the host's driver wrappers
# (mrapi_host, linked in by its own fragment) and the time-zone cache.
target_link_libraries(engine_foundation PUBLIC mrapi_host framework_base mrapi platform SQLiteCpp SQLite::SQLite3
                      Threads::Threads ${CMAKE_DL_LIBS})

set(engine_anchor ${CMAKE_CURRENT_BINARY_DIR}/engine_anchor.cpp)
file(WRITE ${engine_anchor} "// The engine's own sources come from its fragments.\n")
add_library(engine STATIC ${engine_anchor})
target_link_libraries(engine PUBLIC engine_foundation)

vtr_add_test(Un_DbTimeTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbTimeTest.cpp LIBS engine_foundation)
vtr_add_test(Un_DbLocalStructTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbLocalStructTest.cpp LIBS engine_foundation)
vtr_add_test(Un_DbConnectionTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbConnectionTest.cpp LIBS engine_foundation TSAN)
foreach(t Un_CollectionsTest Un_UtilsTest Un_RegistryTest Unit_PlxUtilsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine_foundation)
endforeach()
vtr_add_test(Un_MessagesTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_MessagesTest.cpp LIBS engine_foundation TSAN)
foreach(t Dm_ReadersMainTest Dm_MstTest Un_ExceptionUtilsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine_foundation)
endforeach()

# Programs that link engine_throw_hook record the stack of every exception
# they raise, for the exception log, and export their symbols so that the
# log names functions. Only the main program links it.
add_library(engine_throw_hook INTERFACE)
target_sources(engine_throw_hook INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/Un_ExceptionHook.cpp)
target_link_options(engine_throw_hook INTERFACE -Wl,--wrap=__cxa_throw -rdynamic)
target_link_libraries(engine_throw_hook INTERFACE engine_foundation)
vtr_add_test(Un_ExceptionHookTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ExceptionHookTest.cpp
             LIBS engine_throw_hook)
