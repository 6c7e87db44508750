# Serial lines, pseudo-terminals and sockets for the communication media.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Pl_Serial.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Pl_Pty.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Pl_Socket.cpp)
target_link_libraries(platform PUBLIC util)

vtr_add_test(Pl_SerialTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Pl_SerialTest.cpp LIBS platform)
vtr_add_test(Pl_SocketTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Pl_SocketTest.cpp LIBS platform)

# The machine's serial devices and their COM numbers.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/Pl_SerialDevices.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Pl_ComPortMap.cpp)
