# The host engine library: the Qt-free core of the main program. This
# fragment creates the target; later fragments add their sources to it with
# target_sources or link their own libraries into it.
find_package(SQLiteCpp REQUIRED)
find_package(SQLite3 REQUIRED)

add_library(engine STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbTime.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbLocalConst.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbLocalStruct.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DbConnection.cpp)
target_link_libraries(engine PUBLIC mrapi platform SQLiteCpp SQLite::SQLite3 Threads::Threads)

vtr_add_test(Un_DbTimeTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbTimeTest.cpp LIBS engine)
vtr_add_test(Un_DbLocalStructTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbLocalStructTest.cpp LIBS engine)
vtr_add_test(Un_DbConnectionTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbConnectionTest.cpp LIBS engine TSAN)
