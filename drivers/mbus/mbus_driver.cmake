# The M-Bus driver's own units: setup records and codecs (mbus_setup, which
# the FLAG setup codecs build on), and the counter mapping that the M-Bus and
# FLAG drivers' channel and meter classes build on, with the meter-type
# reading settings both apply.
add_library(mbus_setup STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_SetupFields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_DrvSetup.cpp)
target_link_libraries(mbus_setup PUBLIC framework_base mbus_proto mrapi platform)

add_library(mbus_driver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_MBusBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_ReadingSettings.cpp)
target_link_libraries(mbus_driver PUBLIC mbus_setup comm framework framework_base mbus_proto mrapi platform)

vtr_add_test(Un_DrvSetupMBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_DrvSetupTest.cpp LIBS mbus_setup)
# The setup codecs' round trip over the fuzz corpus and bounded mutations of it.
vtr_add_test(Un_SetupRoundTripTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_SetupRoundTripTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/mbus_setup_one.cpp LIBS mbus_setup)
target_compile_definitions(Un_SetupRoundTripTest PRIVATE VTR_MBUS_FUZZ_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz")
# libFuzzer target over the M-Bus channel and meter setup codecs.
vtr_add_fuzzer(mbus_setup_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/mbus_setup_fuzz.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz/mbus_setup_one.cpp LIBS mbus_setup INSTRUMENT mbus_setup framework_base)
vtr_add_test(Un_ReadingSettingsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ReadingSettingsTest.cpp LIBS mbus_driver)
vtr_add_test(Un_MBusBaseTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MBusBaseTest.cpp LIBS mbus_driver)
target_compile_definitions(Un_MBusBaseTest PRIVATE VTR_MBUS_FRAMES_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/frames")
