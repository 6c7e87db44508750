# M-Bus slaves on an emulated bus, a meter handler for the peers above.
add_library(mbus_slaves STATIC ${CMAKE_CURRENT_LIST_DIR}/MBusSlaves.cpp)
target_link_libraries(mbus_slaves PUBLIC emulators Threads::Threads)
