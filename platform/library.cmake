target_sources(platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Pl_Library.cpp)
target_link_libraries(platform PUBLIC ${CMAKE_DL_LIBS})
