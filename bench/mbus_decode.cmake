# Decoding speed of the M-Bus layers over the fixture telegrams.
add_executable(mbus_decode ${CMAKE_CURRENT_LIST_DIR}/mbus_decode.cpp)
target_link_libraries(mbus_decode PRIVATE mbus_proto)
target_compile_definitions(mbus_decode PRIVATE
  VTR_MBUS_FRAMES_DIR="${CMAKE_SOURCE_DIR}/testdata/mbus/frames")
set_target_properties(mbus_decode PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
