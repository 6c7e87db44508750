target_sources(platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Pl_File.cpp)
