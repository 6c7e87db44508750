# The communication media that both meter drivers link: the communicator
# base, the serial line, TCP and UDP, and the serial/TCP converter's control
# protocol. Further media add their sources to this library from their own
# fragments.
add_library(comm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/un_cmm.cpp)
target_link_libraries(comm PUBLIC mrapi platform)

vtr_add_test(un_cmmTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_cmmTest.cpp LIBS comm TSAN)
