# The M-Bus driver's setup dialogs (Qt) in mbus_ui, and mbus_windows, the
# unit that fills the framework's window hooks with them when the module is
# loaded. Without Qt the module builds without them and its setup exports
# answer false.
if(TARGET framework_ui)
  add_library(mbus_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Di_ChnSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Di_MtrSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fr_secaddr.cpp)
  target_link_libraries(mbus_ui PUBLIC mbus_driver medium_ui framework_ui)

  vtr_add_test(Di_ChnSetupMBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ChnSetupTest.cpp LIBS mbus_ui QT)
  vtr_add_test(Di_MtrSetupMBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_MtrSetupTest.cpp LIBS mbus_ui QT)

  vtr_add_driver_windows(vtr_mbus WINDOWS mbus_windows WINDOWS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/Un_MBusWindows.cpp
    UI mbus_ui
    TEST vtr_mbusWindowsTest SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_mbusWindowsTest.cpp
    MODULE_DEFINITION VTR_MBUS_MODULE LIBS mbus_driver framework_ui)
endif()
