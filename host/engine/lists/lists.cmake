# What the lists read, without Qt: rows a window at a time, and the channels
# list's statement.
target_sources(engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Un_PagedQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ChannelQuery.cpp)
foreach(t Un_PagedQueryTest Un_ChannelQueryTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS engine)
endforeach()
