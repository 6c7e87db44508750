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
  # An object library: nothing references its registration, and a static
  # library would drop it.
  add_library(flag_windows OBJECT ${CMAKE_CURRENT_LIST_DIR}/Un_FlagWindows.cpp)
  target_link_libraries(flag_windows PUBLIC flag_ui)
  set_target_properties(flag_windows PROPERTIES POSITION_INDEPENDENT_CODE ON)

  vtr_add_test(Di_ChnSetupFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ChnSetupTest.cpp LIBS flag_ui QT)
  vtr_add_test(Di_MtrSetupFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_MtrSetupTest.cpp LIBS flag_ui QT)
  target_compile_definitions(Di_MtrSetupFlagTest PRIVATE VTR_FLAG_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
  vtr_add_test(di_ModemSetupFlagTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/di_ModemSetupTest.cpp
    LIBS flag_ui QT)

  # Until the driver module exists, its window tests load a stand-in module
  # with the same export table and windows, whose contract only decodes setups.
  vtr_add_driver(vtr_flag_ui_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FlagUiStandIn.cpp
    LIBS flag_windows framework_exports framework_export_done framework_export_testmode framework_export_tool)
  set_target_properties(vtr_flag_ui_standin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  # The module may be defined by a fragment after this one: link it at the
  # end of the folder.
  function(flag_ui_link_module)
    if(TARGET vtr_flag)
      target_link_libraries(vtr_flag PRIVATE flag_windows flag_ui)
      set(module vtr_flag)
    else()
      set(module vtr_flag_ui_standin)
    endif()
    vtr_add_test(vtr_flagWindowsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_flagWindowsTest.cpp
      LIBS flag_proto framework_ui QT DEPENDS ${module})
    target_compile_definitions(vtr_flagWindowsTest PRIVATE VTR_FLAG_MODULE="$<TARGET_FILE:${module}>"
      VTR_FLAG_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
  endfunction()
  cmake_language(DEFER CALL flag_ui_link_module)
endif()
