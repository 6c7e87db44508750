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
# The FLAG setup codecs' round trip over the M-Bus setup corpus and mutations of it.
vtr_add_test(Un_SetupRoundTripFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_SetupRoundTripFlagTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/flag_setup_one.cpp LIBS flag_proto)
target_compile_definitions(Un_SetupRoundTripFlagTest PRIVATE
  VTR_MBUS_FUZZ_DIR="${CMAKE_SOURCE_DIR}/drivers/mbus/fuzz")
# libFuzzer target over the FLAG channel and meter setup codecs.
vtr_add_fuzzer(flag_setup_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/flag_setup_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/flag_setup_one.cpp LIBS flag_proto INSTRUMENT flag_proto)
