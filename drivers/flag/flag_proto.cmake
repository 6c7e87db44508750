# The FLAG driver's units below the driver module: the data-readout parser,
# the telegrams and protocol exchanges, and the setup records and codecs.
# Tests run against the FLAG meter emulator of tools/ on pseudo-terminals,
# loopback sockets and the loopback concentrator.
add_library(flag_proto STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Unit_Flag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Unit_FlagProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_SetupUtils.cpp)
target_link_libraries(flag_proto PUBLIC comm mbus_master mbus_setup mbus_proto framework_base mrapi platform)

vtr_add_test(Unit_FlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Unit_FlagTest.cpp LIBS flag_proto)
target_compile_definitions(Unit_FlagTest PRIVATE VTR_FLAG_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
vtr_add_test(Unit_FlagProtocolTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Unit_FlagProtocolTest.cpp
  LIBS flag_proto flag_meter emulators http_modem_peers TSAN LOCK kt780_udp_ports)
vtr_add_test(Un_SetupUtilsFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_SetupUtilsTest.cpp LIBS flag_proto)
