# The simulation driver: setups, value generator, channel and meter classes,
# scans, and the module vtr_sml.so over the static library sml.
# The value texts are shared with the driver tester.
add_library(value_to_text STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Un_ValueToText.cpp)
target_link_libraries(value_to_text PUBLIC mrapi)
add_library(sml STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DrvSetup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/un_simul.cpp)
target_link_libraries(sml PUBLIC value_to_text framework_base mrapi platform)

vtr_add_test(Un_DrvSetupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DrvSetupTest.cpp LIBS sml)
vtr_add_test(un_simulTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/un_simulTest.cpp LIBS sml TSAN)
vtr_add_test(Un_ValueToTextTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ValueToTextTest.cpp LIBS value_to_text)

# The channel, meter and scan classes need the driver core.
if(TARGET framework_exports)
  target_sources(sml PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ScanChannels.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ScanMeters.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_Contract.cpp)
  target_link_libraries(sml PUBLIC framework)
  # No MRAPI_CHANNEL_READOUT_REQUEST_DONE: this driver keeps the earlier interface.
  vtr_add_driver(vtr_sml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Un_Module.cpp
    LIBS sml framework_exports framework_export_testmode)
  vtr_driver_version_info(vtr_sml FILE_DESCRIPTION "Channel Driver Simulation")
  vtr_add_test(vtr_smlTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/vtr_smlTest.cpp
    LIBS sml TSAN DEPENDS vtr_sml vtr_tstr_standin)
  target_compile_definitions(vtr_smlTest PRIVATE VTR_STANDIN_PATH="$<TARGET_FILE:vtr_tstr_standin>")
endif()
