# The simulation driver's dialogs (Qt): built into sml_ui, which only the
# module vtr_sml links. Without Qt the module builds without them and its
# setup exports answer false.
if(TARGET vtr_sml AND TARGET framework_ui)
  add_library(sml_ui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_ChnSetup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_MtrSetup.cpp)
  target_link_libraries(sml_ui PUBLIC sml framework_ui)
  target_link_libraries(vtr_sml PRIVATE sml_ui)

  vtr_add_test(Di_ChnSetupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Di_ChnSetupTest.cpp LIBS sml_ui framework_exports QT)
  vtr_add_test(Di_MtrSetupTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Di_MtrSetupTest.cpp LIBS sml_ui framework_exports QT)
  # The exports end to end: the real module in a QApplication.
  vtr_add_test(vtr_smlWindowsTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/vtr_smlWindowsTest.cpp
    LIBS sml_ui QT DEPENDS vtr_sml vtr_tstr_standin)
endif()
