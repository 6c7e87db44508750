# The program's log files and their manager.
add_library(engine_logs STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_LogMemFile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_LogFileManager.cpp)
target_link_libraries(engine_logs PUBLIC platform)
if(TARGET engine)
  target_link_libraries(engine PUBLIC engine_logs)
endif()

vtr_add_test(Un_LogFileManagerTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_LogFileManagerTest.cpp
             LIBS engine_logs TSAN)
