# The main window's shared pieces: colours and styles, the common dialogs,
# the notification hub of the main form, the frame bases and the navigation tree.
if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)

  # The colour table has no window code: log writers outside the windows
  # may link it without Qt.
  add_library(ui_colors STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Un_AMRColors.cpp)
  target_link_libraries(ui_colors PUBLIC engine_foundation)

  add_library(ui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Dm_Styles.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_CommonColors.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Welcome.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_About.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Progress.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_CommonMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_ReadersMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_Main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_AMRFrame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_AMRMainFrame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_AMRMainGridFrame.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_TVMain.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ShellExecute.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_WindowPlacement.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_SaveStart.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ColumnFit.cpp
    # moc needs the headers of the Q_OBJECT classes listed with the target
    ${CMAKE_CURRENT_SOURCE_DIR}/Dm_Styles.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_CommonColors.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Welcome.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_About.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Progress.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_CommonMain.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_ReadersMain.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_Main.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_AMRFrame.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_AMRMainFrame.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_AMRMainGridFrame.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fr_TVMain.h)
  set_target_properties(ui PROPERTIES AUTOMOC ON)
  target_link_libraries(ui PUBLIC ui_colors engine Qt6::Core Qt6::Widgets)

  vtr_add_test(Un_AMRColorsTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_AMRColorsTest.cpp LIBS ui_colors TSAN)
  set(ui_tests Dm_StylesTest Fo_MainTest Fr_TVMainTest Fr_AMRMainFrameTest
               Di_CommonColorsTest Di_WelcomeTest Di_AboutTest Di_ProgressTest)
  foreach(t ${ui_tests})
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS ui Qt6::Test QT)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
endif()
