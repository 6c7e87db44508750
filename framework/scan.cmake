# The bases of meter scans and channel searches, part of the framework.
if(TARGET framework)
  target_sources(framework PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ScanChannelsAncestor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ScanMetersAncestor.cpp)
endif()

if(TARGET framework)
  vtr_add_test(Un_ScanChannelsAncestorTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ScanChannelsAncestorTest.cpp
    LIBS framework TSAN)
endif()
