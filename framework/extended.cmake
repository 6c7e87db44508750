# Extended functions and the about box. The window-free part goes into the
# framework; the exports are OBJECT libraries a driver module links directly
# (see core.cmake): framework_export_testmode (EXTENDED_TESTMODE, every
# driver) and framework_export_tool (EXTENDED_TARVELO, the drivers offering
# the configuration tool). The about box is Qt and builds into framework_ui,
# which only driver modules link; without Qt a driver still builds and its
# windows answer false.
if(TARGET framework)
  target_sources(framework PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Un_ExtendedFunctions.cpp)

  add_library(framework_export_testmode OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/Un_ExtendedExports.cpp)
  target_link_libraries(framework_export_testmode PUBLIC framework)
  add_library(framework_export_tool OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/Un_ExportTool.cpp)
  target_link_libraries(framework_export_tool PUBLIC framework)

  vtr_add_test(Un_ExtendedFunctionsTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ExtendedFunctionsTest.cpp
    LIBS framework)

  if(VTR_WITH_QT)
    find_package(Qt6 COMPONENTS Widgets)
  endif()
  if(VTR_WITH_QT AND Qt6Widgets_FOUND)
    add_library(framework_ui STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Di_MrapiAbout.cpp)
    target_link_libraries(framework_ui PUBLIC framework Qt6::Widgets)
    set_target_properties(framework_ui PROPERTIES AUTOMOC ON)
    target_compile_definitions(framework_ui PUBLIC VTR_WITH_QT)
    vtr_add_test(Di_MrapiAboutTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Di_MrapiAboutTest.cpp
      LIBS framework_ui QT)
  endif()
endif()

# A stand-in for the driver tester that records how it was started.
if(TARGET framework)
  add_executable(vtr_tstr_standin ${CMAKE_CURRENT_SOURCE_DIR}/tests/TesterStandIn.cpp)
  set_target_properties(vtr_tstr_standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(Un_ExtendedFunctionsTest vtr_tstr_standin)
  target_compile_definitions(Un_ExtendedFunctionsTest PRIVATE
    VTR_STANDIN_PATH="$<TARGET_FILE:vtr_tstr_standin>")
endif()
