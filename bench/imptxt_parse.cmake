# The text import's reading of a generated file of millions of lines: size,
# time to open (check and index) and to split every line, peak memory.
if(TARGET import_core)
  add_executable(imptxt_parse ${CMAKE_CURRENT_LIST_DIR}/imptxt_parse.cpp)
  target_link_libraries(imptxt_parse PRIVATE import_core)
  set_target_properties(imptxt_parse PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
