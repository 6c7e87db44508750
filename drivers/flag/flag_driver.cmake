# The FLAG driver's channel and meter classes (library flag_driver) and the
# module vtr_flag.so. End-to-end tests load the module with dlopen and read
# the FLAG meter emulator of tools/ over every medium.
if(TARGET framework_exports)
  add_library(flag_driver STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Un_Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_Contract.cpp)
  target_link_libraries(flag_driver PUBLIC flag_proto mbus_driver comm mbus_master framework framework_base mrapi
    platform)
  vtr_add_driver(vtr_flag SOURCES ${CMAKE_CURRENT_LIST_DIR}/Un_Module.cpp
    LIBS flag_driver framework_exports framework_export_done framework_export_testmode framework_export_tool)
  vtr_driver_version_info(vtr_flag FILE_DESCRIPTION "Channel Driver Brennick-Flag")

  vtr_add_test(Un_MainFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MainTest.cpp LIBS flag_driver framework_exports)
  vtr_add_test(vtr_flagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_flagTest.cpp
    LIBS flag_proto flag_meter emulators http_modem_peers TSAN DEPENDS vtr_flag vtr_tstr_standin LOCK kt780_udp_ports)
  target_compile_definitions(vtr_flagTest PRIVATE VTR_STANDIN_PATH="$<TARGET_FILE:vtr_tstr_standin>")
  # The readout of the real module stored by the host engine's scheduler.
  vtr_add_test(vtr_flagStoreTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_flagStoreTest.cpp
    LIBS flag_proto flag_meter emulators engine_harness DEPENDS vtr_flag)
endif()
