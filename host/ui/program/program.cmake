# The main program's own windows: start-up and shutdown, the view windows and
# the navigation tree, the single-instance rule, the splash, the options and
# database selection windows. Library vtrremote_ui, over every other folder.
if(VTR_WITH_QT AND TARGET ui_points AND TARGET ui_channels AND TARGET ui_browsing)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Network Test)

  set(program_units Un_SingleInstance Un_DisplayLoss Di_Splash Di_OptionsAncestor Di_Options Di_SelDb Fr_TVMain
                    Fo_Program Fo_View)
  ui_unit_sources(program_sources ${program_units})
  add_library(vtrremote_ui STATIC ${program_sources})
  set_target_properties(vtrremote_ui PROPERTIES AUTOMOC ON)
  target_link_libraries(vtrremote_ui PUBLIC ui_browsing ui_channels ui_points ui_tools ui engine Qt6::Core
                        Qt6::Widgets Qt6::Network)

  foreach(t Fo_ProgramTest Fo_ViewTest Fo_ViewToolsTest Un_SingleInstanceTest Di_OptionsTest Di_SelDbTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${t}.cpp LIBS vtrremote_ui Qt6::Test QT
                 DEPENDS vtr_sml)
    set_target_properties(${t} PROPERTIES AUTOMOC ON)
  endforeach()
  # The start-up tests fill their databases with the engine's harness.
  if(TARGET engine_harness)
    target_link_libraries(Fo_ProgramTest PRIVATE engine_harness)
  endif()
  vtr_add_test(Fr_TVMainTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Fr_TVMainTest.cpp LIBS vtrremote_ui Qt6::Test QT)
  set_target_properties(Fr_TVMainTest PROPERTIES AUTOMOC ON)
endif()
