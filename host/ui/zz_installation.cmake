# The program's banner, for drivers without a picture of their own.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/vtrremote.png ${VTR_BIN_DIR}/vtrremote.png COPYONLY)

# Tests of what a real installation meets: file modes, window details.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  vtr_add_test(Fo_InstallationTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Fo_InstallationTest.cpp
               LIBS vtrremote_ui Qt6::Test QT DEPENDS vtr_sml)
endif()
