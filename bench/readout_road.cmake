# Readouts per second through the whole engine against plain SQLite statements.
if(TARGET engine_harness)
  add_executable(readout_road ${CMAKE_CURRENT_LIST_DIR}/readout_road.cpp)
  target_link_libraries(readout_road PRIVATE engine_harness)
  add_dependencies(readout_road vtr_sml)
  target_compile_definitions(readout_road PRIVATE VTR_BIN_DIR="${VTR_BIN_DIR}")
  set_target_properties(readout_road PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
