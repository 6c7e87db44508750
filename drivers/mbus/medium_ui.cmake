# The medium pieces of the setup dialogs (Qt), shared by the M-Bus and FLAG
# drivers: the serial line and modem command frames, the commands, modem and
# TCP/IP setup dialogs, the list of the computer's serial ports, and the
# parts both drivers' channel and meter setups are built of (the channel
# setup dialog over the M-Bus channel record, which the FLAG one extends).
if(TARGET framework_ui)
  add_library(medium_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fr_serialset.cpp
    ${CMAKE_CURRENT_LIST_DIR}/di_commands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/di_ModemSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/di_TcpSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Unit_SerialPortExtendedList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fr_modemcommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_ChannelSetupDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_ConnectionTab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_MediumList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_SetupExecution.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_SetupTexts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Un_SetupWidgets.cpp)
  target_link_libraries(medium_ui PUBLIC mbus_setup comm framework_ui)

  vtr_add_test(medium_uiTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/medium_uiTest.cpp LIBS medium_ui QT)
  vtr_add_test(Unit_SerialPortExtendedListTest
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Unit_SerialPortExtendedListTest.cpp LIBS medium_ui)
endif()
