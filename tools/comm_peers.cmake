# Peers of the communication media for tests and demos: meters on a
# pseudo-terminal, on TCP and on UDP, and the serial/TCP converter.
add_library(emulators STATIC ${CMAKE_CURRENT_LIST_DIR}/CommPeers.cpp)
target_link_libraries(emulators PUBLIC platform Threads::Threads)
