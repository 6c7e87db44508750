# A list frame opening 100,000 readouts: time to first paint, to the last row,
# sorted and grouped, rows held and peak memory.
if(TARGET ui)
  add_executable(list_open ${CMAKE_CURRENT_LIST_DIR}/list_open.cpp)
  target_link_libraries(list_open PRIVATE ui)
  set_target_properties(list_open PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
