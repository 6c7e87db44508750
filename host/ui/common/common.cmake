# The shared pieces of every window: colours and styles, message boxes and
# file choosers, the colour, welcome, about and progress windows, help, window
# placement and reading, the entry points by name. Library ui_colors (no
# window code) and the first sources of library ui.
if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)

  # The colour table has no window code: log writers outside the windows
  # may link it without Qt.
  add_library(ui_colors STATIC ${CMAKE_CURRENT_LIST_DIR}/Un_AMRColors.cpp)
  target_link_libraries(ui_colors PUBLIC engine_foundation)

  set(ui_common_units Dm_Styles Di_CommonColors Di_Welcome Di_About Di_Progress Un_DialogBoxes Un_ShellExecute
                      HTMLHelpAPI Un_WindowPlacement Un_WindowRead Un_SaveStart Un_ColumnFit co_ScrollAfLineViewer
                      Un_EntryPoints)
  ui_unit_sources(ui_common_sources ${ui_common_units})
  list(APPEND ui_common_sources ${CMAKE_CURRENT_LIST_DIR}/Un_ValueToText.h)
  add_library(ui STATIC ${ui_common_sources})
  set_target_properties(ui PROPERTIES AUTOMOC ON)
  target_link_libraries(ui PUBLIC ui_colors engine host_value_to_text Qt6::Core Qt6::Widgets)

  vtr_add_test(Un_AMRColorsTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_AMRColorsTest.cpp LIBS ui_colors TSAN)
  foreach(t Dm_StylesTest Di_CommonColorsTest Di_WelcomeTest Di_AboutTest Di_ProgressTest HTMLHelpAPITest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS ui Qt6::Test QT)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
