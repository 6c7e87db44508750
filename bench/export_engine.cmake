# Export sets through the export engine and the grid-export writers against
# plain SQLite queries.
if(TARGET export_engine)
  add_executable(export_engine_bench ${CMAKE_CURRENT_LIST_DIR}/export_engine.cpp)
  set_target_properties(export_engine_bench PROPERTIES OUTPUT_NAME export_engine
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(export_engine_bench PRIVATE export_engine)
endif()
