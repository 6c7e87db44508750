# The channels list's statement (no Qt).
if(TARGET engine)
  target_sources(engine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Un_ChannelQuery.cpp)
  vtr_add_test(Un_ChannelQueryTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ChannelQueryTest.cpp LIBS engine)
endif()
