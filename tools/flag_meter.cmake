# A FLAG (IEC 62056-21) meter, a meter handler for the peers above.
add_library(flag_meter STATIC ${CMAKE_CURRENT_LIST_DIR}/FlagMeter.cpp)
target_link_libraries(flag_meter PUBLIC emulators http_modem_peers Threads::Threads)

vtr_add_test(FlagMeterTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FlagMeterTest.cpp LIBS flag_meter TSAN)
