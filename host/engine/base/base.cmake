# The host engine library: the Qt-free core of the main program. This
# fragment creates the targets; the later parts add their sources to them
# with target_sources or link their own libraries into them.
#
# The foundation (schema, connections, data modules, messages, settings,
# exception log) is its own library inside engine, so that its tests build
# and run whatever the later parts of engine are doing.
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)

add_library(engine_foundation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_Collections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_Utils.cpp)
# The occurrence texts of the data module use the host's driver wrappers
# (mrapi_host, from the drivers part) and the time-zone cache.
target_link_libraries(engine_foundation PUBLIC mrapi_host framework_base mrapi platform SQLiteCpp SQLite::SQLite3
                      Threads::Threads ${CMAKE_DL_LIBS})

set(engine_anchor ${CMAKE_CURRENT_BINARY_DIR}/engine_anchor.cpp)
file(WRITE ${engine_anchor} "// The engine's own sources come from its fragments.\n")
add_library(engine STATIC ${engine_anchor})
target_link_libraries(engine PUBLIC engine_foundation)

foreach(t Un_CollectionsTest Un_UtilsTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine_foundation)
endforeach()
vtr_add_test(Un_MessagesTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MessagesTest.cpp LIBS engine_foundation TSAN)
