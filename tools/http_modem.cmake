# Peers of the concentrator and modem media: an HTTP concentrator on loopback
# and a fake AT modem on a pseudo-terminal.
add_library(http_modem_peers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ConcentratorServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeModem.cpp)
target_link_libraries(http_modem_peers PUBLIC Threads::Threads util)
