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
               LIBS ${journey_libs} vtrremote_ui ui_browse Qt6::Charts Qt6::Test QT DEPENDS vtr_sml)
endif()
