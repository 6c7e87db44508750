# The M-Bus driver: its channel, meter readout, meter scan and channel search
# (library mbus_readout), and the module vtr_mbus.so with the whole export
# table. The end-to-end tests load the real module with dlopen and read the
# M-Bus slave emulator over every medium.
if(TARGET framework_exports)
  add_library(mbus_readout STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Un_Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_ScanMeters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_ScanChannels.cpp)
  target_link_libraries(mbus_readout PUBLIC mbus_driver mbus_master comm framework framework_base mrapi platform)

  vtr_add_driver(vtr_mbus SOURCES ${CMAKE_CURRENT_LIST_DIR}/Un_Contract.cpp
    LIBS mbus_readout framework_exports framework_export_done framework_export_testmode framework_export_tool)
  vtr_driver_version_info(vtr_mbus FILE_DESCRIPTION "Channel Driver MBus")

  vtr_add_test(vtr_mbusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_mbusTest.cpp
    LIBS mbus_driver mbus_slaves http_modem_peers platform TSAN DEPENDS vtr_mbus)
  vtr_add_test(Un_ScanMetersTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ScanMetersTest.cpp LIBS mbus_readout)

  # The channel search uses the converter's control port 65535: the
  # converter tests run one at a time.
  add_executable(vtr_mbusConverterTest ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_mbusConverterTest.cpp)
  target_link_libraries(vtr_mbusConverterTest PRIVATE mbus_driver mbus_slaves platform
    GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(vtr_mbusConverterTest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(vtr_mbusConverterTest PRIVATE VTR_TEST_BIN_DIR="${VTR_BIN_DIR}")
  add_dependencies(vtr_mbusConverterTest vtr_mbus)
  gtest_discover_tests(vtr_mbusConverterTest WORKING_DIRECTORY ${VTR_BIN_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RESOURCE_LOCK kt780_udp_ports)
endif()
