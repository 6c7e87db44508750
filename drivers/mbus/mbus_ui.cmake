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
  # An object library: nothing references its registration, and a static
  # library would drop it.
  add_library(mbus_windows OBJECT ${CMAKE_CURRENT_LIST_DIR}/Un_MBusWindows.cpp)
  target_link_libraries(mbus_windows PUBLIC mbus_ui)
  set_target_properties(mbus_windows PROPERTIES POSITION_INDEPENDENT_CODE ON)

  vtr_add_test(Di_ChnSetupMBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ChnSetupTest.cpp LIBS mbus_ui QT)
  vtr_add_test(Di_MtrSetupMBusTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_MtrSetupTest.cpp LIBS mbus_ui QT)

  # Until the driver module exists, its window tests load a stand-in module
  # with the same export table and windows, whose contract only decodes setups.
  vtr_add_driver(vtr_mbus_ui_standin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MBusUiStandIn.cpp
    LIBS mbus_windows framework_exports framework_export_done framework_export_testmode framework_export_tool)
  set_target_properties(vtr_mbus_ui_standin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  # The module may be defined by a fragment after this one: link it at the
  # end of the folder.
  function(mbus_ui_link_module)
    if(TARGET vtr_mbus)
      target_link_libraries(vtr_mbus PRIVATE mbus_windows mbus_ui)
      set(module vtr_mbus)
    else()
      set(module vtr_mbus_ui_standin)
    endif()
    vtr_add_test(vtr_mbusWindowsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vtr_mbusWindowsTest.cpp
      LIBS mbus_driver framework_ui QT DEPENDS ${module})
    target_compile_definitions(vtr_mbusWindowsTest PRIVATE VTR_MBUS_MODULE="$<TARGET_FILE:${module}>")
  endfunction()
  cmake_language(DEFER CALL mbus_ui_link_module)
endif()
