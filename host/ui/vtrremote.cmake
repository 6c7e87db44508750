# The main program vtrremote: its entry, the single-instance rule, the
# splash, the main form's start-up and shutdown, the view windows, the
# options and database selection windows and the log viewer.
if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Network Test)

  add_library(vtrremote_ui STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_SingleInstance.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_DisplayLoss.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Splash.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/co_ScrollAfLineViewer.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_OptionsAncestor.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Options.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_SelDb.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_Program.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_View.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_SingleInstance.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_DisplayLoss.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Splash.h
    ${CMAKE_CURRENT_SOURCE_DIR}/co_ScrollAfLineViewer.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_OptionsAncestor.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_Options.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_SelDb.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_Program.h
    ${CMAKE_CURRENT_SOURCE_DIR}/Fo_View.h)
  set_target_properties(vtrremote_ui PROPERTIES AUTOMOC ON)
  target_link_libraries(vtrremote_ui PUBLIC ui ui_tools ui_points engine Qt6::Core Qt6::Widgets Qt6::Network)

  add_executable(vtrremote ${CMAKE_CURRENT_SOURCE_DIR}/vtrremote.cpp)
  target_link_libraries(vtrremote PRIVATE vtrremote_ui engine_throw_hook)
  # The shipped drivers and definition files lie beside the program.
  foreach(dep vtr_sml vtr_mbus vtr_flag)
    if(TARGET ${dep})
      add_dependencies(vtrremote ${dep})
    endif()
  endforeach()

  set(vtrremote_tests Fo_ProgramTest Fo_ViewTest Un_SingleInstanceTest Di_OptionsTest Di_SelDbTest)
  foreach(t ${vtrremote_tests})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp)
      vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS vtrremote_ui Qt6::Test QT
                   DEPENDS vtr_sml)
      set_target_properties(${t} PROPERTIES AUTOMOC ON)
    endif()
  endforeach()
  # The program as a process on an X server of its own.
  vtr_add_test(vtrremoteProcessTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/vtrremoteProcessTest.cpp
               LIBS vtrremote_ui QT DEPENDS vtrremote vtr_sml vtr_mbus vtr_flag)
  # The start-up tests fill their databases with the engine's harness.
  foreach(t Fo_ProgramTest)
    if(TARGET ${t} AND TARGET engine_harness)
      target_link_libraries(${t} PRIVATE engine_harness)
    endif()
  endforeach()
endif()
