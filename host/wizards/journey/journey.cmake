# A new user's first session through the program's real windows: every
# wizard library linked whole, as in the program, so that each window is
# reached through the entry point it registers itself.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Charts Test)
  set(journey_libs)
  foreach(l wizards_scan wizards_schedule wizards_tskmtr wizards_taskframes wizards_chrexpwzr wizards_chart
            wizards_export wizards_drivers wizards_import)
    list(APPEND journey_libs "$<LINK_LIBRARY:WHOLE_ARCHIVE,${l}>")
  endforeach()
  vtr_add_test(NewUserJourneyTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/NewUserJourneyTest.cpp
               LIBS ${journey_libs} vtrremote_ui ui_channels Qt6::Charts Qt6::Test QT DEPENDS vtr_sml)
  # A generic M-Bus meter through the same windows, with the real M-Bus driver
  # against the slave emulator on a pseudo-terminal.
  if(TARGET vtr_mbus)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(GENERIC_METER_ZIP REQUIRED IMPORTED_TARGET libzip)
    vtr_add_test(GenericMeterTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/GenericMeterTest.cpp
                 LIBS ${journey_libs} vtrremote_ui ui_channels engine_harness mbus_driver mbus_slaves
                      PkgConfig::GENERIC_METER_ZIP Qt6::Charts Qt6::Test QT DEPENDS vtr_mbus)
  endif()
endif()
