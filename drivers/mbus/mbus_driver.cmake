# The M-Bus driver's own units: setup records and codecs, and the counter
# mapping that the M-Bus and FLAG drivers' channel and meter classes build on.
add_library(mbus_driver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_DrvSetup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_MBusBase.cpp)
target_link_libraries(mbus_driver PUBLIC framework framework_base mbus_proto mrapi platform)

vtr_add_test(Un_DrvSetupMBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_DrvSetupTest.cpp LIBS mbus_driver)
vtr_add_test(Un_MBusBaseTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MBusBaseTest.cpp LIBS mbus_driver)
target_compile_definitions(Un_MBusBaseTest PRIVATE VTR_MBUS_FRAMES_DIR="${CMAKE_CURRENT_LIST_DIR}/tests/frames")
