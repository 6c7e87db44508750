# The program vtrremote: its entry over the program's windows, its banner,
# and the tests of the whole program (as a process, as an installation, on a
# damaged database, from an empty database to stored readings).
configure_file(${CMAKE_CURRENT_LIST_DIR}/vtrremote.png ${VTR_BIN_DIR}/vtrremote.png COPYONLY)

if(VTR_WITH_QT AND TARGET vtrremote_ui)
  add_executable(vtrremote ${CMAKE_CURRENT_LIST_DIR}/vtrremote.cpp)
  target_link_libraries(vtrremote PRIVATE vtrremote_ui engine_throw_hook)
  # The shipped drivers and definition files lie beside the program.
  foreach(dep vtr_sml vtr_mbus vtr_flag)
    if(TARGET ${dep})
      add_dependencies(vtrremote ${dep})
    endif()
  endforeach()

  # The program as a process on an X server of its own.
  vtr_add_test(vtrremoteProcessTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vtrremoteProcessTest.cpp
               LIBS vtrremote_ui QT DEPENDS vtrremote vtr_sml vtr_mbus vtr_flag)
  # What a real installation meets: file modes, window details.
  vtr_add_test(Fo_InstallationTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Fo_InstallationTest.cpp
               LIBS vtrremote_ui Qt6::Test QT DEPENDS vtr_sml)
  if(TARGET engine_harness)
    # Damaged databases never crash a window.
    vtr_add_test(DamagedDatabaseTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DamagedDatabaseTest.cpp
                 LIBS vtrremote_ui engine_harness Qt6::Test QT DEPENDS vtr_sml)
    set_target_properties(DamagedDatabaseTest PROPERTIES AUTOMOC ON)
    # The road from an empty database to stored readings in the windows,
    # over a started program with its scheduler.
    vtr_add_test(ChannelPathTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ChannelPathTest.cpp
                 LIBS vtrremote_ui engine_harness Qt6::Test QT DEPENDS vtr_sml)
    set_target_properties(ChannelPathTest PROPERTIES AUTOMOC ON)
  endif()
endif()
