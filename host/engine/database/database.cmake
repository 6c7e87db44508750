# The schema, connections and transactions, database time and the shared data
# modules (part of engine_foundation).
target_sources(engine_foundation PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Un_DbTime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DbLocalConst.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DbLocalStruct.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DbConnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_NameLease.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dm_ReadersMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dm_Main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dm_Scheduler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dm_Mst.cpp)

vtr_add_test(Un_DbTimeTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_DbTimeTest.cpp LIBS engine_foundation)
vtr_add_test(Un_DbLocalStructTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_DbLocalStructTest.cpp
             LIBS engine_foundation)
vtr_add_test(Un_DbConnectionTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_DbConnectionTest.cpp
             LIBS engine_foundation TSAN)
foreach(t Dm_ReadersMainTest Dm_MstTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine_foundation)
endforeach()
# What a real installation meets: damaged and half-made databases.
vtr_add_test(Un_DbDamageTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_DbDamageTest.cpp LIBS engine_foundation)
