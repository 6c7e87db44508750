# The driver list dialog and the receiver wizard (library wizards_drivers),
# linked whole into the program so that their entry points register at start.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(drivers_sources)
  foreach(u Di_MrapiDrv Di_RcvWzr)
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND drivers_sources ${CMAKE_CURRENT_LIST_DIR}/${u}.cpp ${CMAKE_CURRENT_LIST_DIR}/${u}.h)
  endforeach()
  add_library(wizards_drivers STATIC ${drivers_sources})
  set_target_properties(wizards_drivers PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_drivers PUBLIC vtrremote_ui ui ui_tools engine platform Qt6::Core Qt6::Widgets)
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_drivers>")

  # Two drivers with version notes, kept out of the program's folder: one
  # without the trademarks and comments strings, one with all ten.
  set(drivers_fixture_dir ${CMAKE_BINARY_DIR}/tests/drvlist)
  foreach(variant notes8 notes10)
    vtr_add_driver(vtr_${variant} SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/NotesFixtureDriver.cpp LIBS mrapi)
    set_target_properties(vtr_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${drivers_fixture_dir})
  endforeach()
  target_compile_definitions(vtr_notes8 PRIVATE FIXTURE_ID=0x51 FIXTURE_NAME="Channel Driver Notes")
  vtr_driver_version_info(vtr_notes8 FILE_DESCRIPTION "Notes fixture" FILE_VERSION "2.1.0.7")
  target_compile_definitions(vtr_notes10 PRIVATE FIXTURE_ID=0x52 FIXTURE_NAME="Channel Driver Full Notes")
  vtr_driver_version_info(vtr_notes10 FILE_DESCRIPTION "Full notes fixture" LEGAL_TRADEMARKS "None"
    COMMENTS "Says \"all\" ten")

  vtr_add_test(Di_MrapiDrvTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_MrapiDrvTest.cpp
    LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_drivers>" Qt6::Test QT DEPENDS vtr_notes8 vtr_notes10 vtr_sml vtr_mbus vtr_hostfake)
  target_compile_definitions(Di_MrapiDrvTest PRIVATE
    NOTES8_DRIVER="$<TARGET_FILE:vtr_notes8>" NOTES10_DRIVER="$<TARGET_FILE:vtr_notes10>"
    SIMULATION_DRIVER="$<TARGET_FILE:vtr_sml>" FAILING_DRIVER="$<TARGET_FILE:vtr_hostfake>")
  vtr_add_test(Di_RcvWzrTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_RcvWzrTest.cpp
    LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_drivers>" ui_channels Qt6::Test QT)
endif()
