# The program's log files and their manager, the readout log lines, and the
# exception log.
add_library(engine_logs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_LogMemFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_LogFileManager.cpp)
target_link_libraries(engine_logs PUBLIC platform)
target_link_libraries(engine PUBLIC engine_logs)
target_sources(engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Un_LogReadout.cpp)
target_sources(engine_foundation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Un_ExceptionUtils.cpp)

vtr_add_test(Un_LogFileManagerTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_LogFileManagerTest.cpp
             LIBS engine_logs TSAN)
vtr_add_test(Un_ExceptionUtilsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ExceptionUtilsTest.cpp
             LIBS engine_foundation)

# Programs that link engine_throw_hook record the stack of every exception
# they raise, for the exception log, and export their symbols so that the
# log names functions. Only the main program links it.
add_library(engine_throw_hook INTERFACE)
target_sources(engine_throw_hook INTERFACE ${CMAKE_CURRENT_LIST_DIR}/Un_ExceptionHook.cpp)
target_link_options(engine_throw_hook INTERFACE -Wl,--wrap=__cxa_throw -rdynamic)
target_link_libraries(engine_throw_hook INTERFACE engine_foundation)
vtr_add_test(Un_ExceptionHookTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ExceptionHookTest.cpp
             LIBS engine_throw_hook)
