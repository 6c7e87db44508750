# The M-Bus driver over one emulated bus: 100 paced meters on a
# pseudo-terminal at 2400 baud, read through the real vtr_mbus.so, and a
# primary scan of addresses 0-250.
if(TARGET vtr_mbus)
  add_executable(mbus_line ${CMAKE_CURRENT_LIST_DIR}/mbus_line.cpp)
  target_link_libraries(mbus_line PRIVATE mbus_driver comm mbus_slaves platform)
  target_compile_definitions(mbus_line PRIVATE VTR_BIN_DIR="${VTR_BIN_DIR}")
  set_target_properties(mbus_line PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(mbus_line vtr_mbus)
endif()
