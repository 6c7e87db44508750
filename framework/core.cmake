# The driver core: channels and their threads, meter requests, delayed
# freeing and the driver contract (library framework), and the MRAPI export
# layer that every driver module carries.
#
# How a driver gets the exports: a static library drops objects nobody
# references, and nothing references an export, so the export layer is an
# OBJECT library whose objects go straight into the module that links it.
# A driver module links it directly (linking it through another library does
# not carry the objects along):
#   vtr_add_driver(vtr_xyz SOURCES ... LIBS xyz framework_exports framework_export_done)
# framework_export_done adds MRAPI_CHANNEL_READOUT_REQUEST_DONE; a driver of
# the earlier interface (the simulation driver) leaves it out. The driver
# defines mrapi::DriverContract() (framework/Un_DriverContract.h).
add_library(framework STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_DriverContract.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ChannelThread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_GarbageThread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ChannelList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_MeterList.cpp)
target_link_libraries(framework PUBLIC framework_base mrapi Threads::Threads)

add_library(framework_exports OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/Un_MrapiExports.cpp)
target_link_libraries(framework_exports PUBLIC framework)
add_library(framework_export_done OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/Un_MrapiExportDone.cpp)
target_link_libraries(framework_export_done PUBLIC framework)

# The test driver: a module in the tests folder (never in bin, where hosts
# look for drivers).
vtr_add_driver(vtr_testdrv SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/testdrv/TestDriver.cpp
  LIBS framework_exports framework_export_done)
set_target_properties(vtr_testdrv PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

foreach(t Un_MrapiExportsTest Un_ChannelListTest Un_MeterListTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/TestDriverHost.cpp
    LIBS mrapi platform TSAN DEPENDS vtr_testdrv)
  target_compile_definitions(${t} PRIVATE VTR_TESTDRV_PATH="$<TARGET_FILE:vtr_testdrv>")
endforeach()
