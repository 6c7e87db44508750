# The FLAG driver's setup dialogs (Qt) in flag_ui, over the medium pieces the
# M-Bus dialogs built, and flag_windows, the unit that fills the framework's
# window hooks with them when the module is loaded. Without Qt the module
# builds without them and its setup exports answer false.
if(TARGET framework_ui AND TARGET medium_ui)
  add_library(flag_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Di_ChnSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Di_MtrSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/di_ModemSetup.cpp)
  target_link_libraries(flag_ui PUBLIC flag_proto medium_ui framework_ui)

  vtr_add_test(Di_ChnSetupFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ChnSetupTest.cpp LIBS flag_ui QT)
  vtr_add_test(Di_MtrSetupFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_MtrSetupTest.cpp LIBS flag_ui QT)
  target_compile_definitions(Di_MtrSetupFlagTest PRIVATE VTR_FLAG_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
  vtr_add_test(di_ModemSetupFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/di_ModemSetupTest.cpp
    LIBS flag_ui QT)

  vtr_add_driver_windows(vtr_flag WINDOWS flag_windows WINDOWS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/Un_FlagWindows.cpp
    UI flag_ui
    TEST vtr_flagWindowsTest SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_flagWindowsTest.cpp
    MODULE_DEFINITION VTR_FLAG_MODULE LIBS flag_proto framework_ui
    DEFINITIONS VTR_FLAG_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
endif()
