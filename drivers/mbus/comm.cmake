# The communication media that both meter drivers link: the communicator
# base, the serial line, TCP and UDP, the serial/TCP converter's control
# protocol and link, and the order a channel opens and closes its medium in.
# Further media add their sources to this library from their own fragments.
add_library(comm STATIC
  ${CMAKE_CURRENT_LIST_DIR}/un_cmm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_cmm_rs232.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_cmm_tcp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_kt780.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ConverterLink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ChannelMedium.cpp)
target_link_libraries(comm PUBLIC mrapi platform)

vtr_add_test(un_cmmTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_cmmTest.cpp LIBS comm TSAN)
vtr_add_test(un_cmm_rs232Test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_cmm_rs232Test.cpp LIBS comm emulators)
vtr_add_test(un_cmm_tcpTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_cmm_tcpTest.cpp LIBS comm emulators TSAN)
vtr_add_test(Un_ConverterLinkTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ConverterLinkTest.cpp LIBS comm emulators TSAN)
vtr_add_test(un_kt780Test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_kt780Test.cpp LIBS comm emulators LOCK kt780_udp_ports)
