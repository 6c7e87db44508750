# The rows of the lists, read a window at a time (no Qt).
if(TARGET engine)
  target_sources(engine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Un_PagedQuery.cpp)
  vtr_add_test(Un_PagedQueryTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_PagedQueryTest.cpp LIBS engine)
endif()
