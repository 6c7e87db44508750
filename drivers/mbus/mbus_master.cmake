# The M-Bus master: requests, telegram chains, concentrator reads, address
# scans, the manufacturer-specific reads and the status byte texts. Tests run
# against the M-Bus slave emulator of tools/ on pseudo-terminals, loopback
# sockets and the loopback concentrator.
add_library(mbus_master STATIC
  ${CMAKE_CURRENT_LIST_DIR}/un_mbusp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_mbuspManuSpecific_EMU.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Unit_MBus_Status.cpp)
target_link_libraries(mbus_master PUBLIC comm mbus_proto framework_base)

vtr_add_test(un_mbuspTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbuspTest.cpp
  LIBS mbus_master mbus_slaves http_modem_peers TSAN LOCK kt780_udp_ports)
vtr_add_test(un_mbuspScanTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbuspScanTest.cpp
  LIBS mbus_master mbus_slaves)
vtr_add_test(un_mbuspManuSpecific_EMUTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_mbuspManuSpecific_EMUTest.cpp
  LIBS mbus_master mbus_slaves)
