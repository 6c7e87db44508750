# Starting outside programs and the user's private temporary folder.
target_sources(platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Pl_Process.cpp)
