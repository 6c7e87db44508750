# The tool windows of the views and the metering-point lists: counter
# definitions, mediums and units, database check, backup and restore,
# thresholds and progress checks, and the help binding.
if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Charts Test)

  set(ui_tools_units Un_DialogBoxes HTMLHelpAPI Di_Counters Di_Units Fr_ThBand Fr_th Fr_MstPch Di_ThPch
                     Di_DataCheck Di_BackupSetup)
  set(ui_tools_sources)
  foreach(u ${ui_tools_units})
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND ui_tools_sources ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${u}.h)
  endforeach()
  add_library(ui_tools STATIC ${ui_tools_sources})
  set_target_properties(ui_tools PROPERTIES AUTOMOC ON)
  target_link_libraries(ui_tools PUBLIC ui engine Qt6::Core Qt6::Widgets Qt6::Charts)

  set(ui_tools_tests Di_CountersTest Di_UnitsTest Di_ThPchTest Di_DataCheckTest Di_BackupSetupTest
                     HTMLHelpAPITest)
  foreach(t ${ui_tools_tests})
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS ui_tools Qt6::Test QT)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()

  # The view's tool commands, over a started program.
  vtr_add_test(Fo_ViewToolsTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Fo_ViewToolsTest.cpp
               LIBS vtrremote_ui Qt6::Test QT DEPENDS vtr_sml)
  set_target_properties(Fo_ViewToolsTest PROPERTIES AUTOMOC ON)
endif()
