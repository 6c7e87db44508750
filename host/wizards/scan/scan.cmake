# The channel search and meter scanning wizards (wizards_scan), linked whole
# into the program so that their entry points register themselves.
if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(scan_dir ${CMAKE_CURRENT_LIST_DIR})
  set(scan_sources)
  foreach(u Dm_MtrCnfWzr Di_ChnCnfWzr Di_MtrCnfWzr)
    list(APPEND scan_sources ${scan_dir}/${u}.cpp ${scan_dir}/${u}.h)
  endforeach()
  add_library(wizards_scan STATIC ${scan_sources})
  set_target_properties(wizards_scan PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_scan PUBLIC vtrremote_ui ui engine Qt6::Core Qt6::Widgets)
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_scan>")
endif()

if(TARGET wizards_scan)
  # A driver whose meter scan reports the site fields its channel names; in a
  # folder of its own, so that no other test's driver list sees it.
  vtr_add_driver(vtr_scanfix SOURCES ${scan_dir}/tests/ScanFixtureDriver.cpp)
  set_target_properties(vtr_scanfix PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/scanfix)

  vtr_add_test(Dm_MtrCnfWzrTest SOURCES ${scan_dir}/tests/Dm_MtrCnfWzrTest.cpp
               LIBS wizards_scan engine_harness QT DEPENDS vtr_sml)
  foreach(t Di_ChnCnfWzrTest Di_MtrCnfWzrTest)
    vtr_add_test(${t} SOURCES ${scan_dir}/tests/${t}.cpp
                 LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_scan>" engine_harness Qt6::Test QT
                 DEPENDS vtr_sml vtr_scanfix)
    target_compile_definitions(${t} PRIVATE VTR_SCANFIX_DIR="${CMAKE_BINARY_DIR}/tests/scanfix")
  endforeach()
  # The meter scan against the M-Bus slave emulator on a pseudo-terminal.
  vtr_add_test(Di_MtrCnfWzrMBusTest SOURCES ${scan_dir}/tests/Di_MtrCnfWzrMBusTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_scan>" engine_harness mbus_driver mbus_slaves QT
               DEPENDS vtr_mbus)
  # The first-run chain of a started program.
  vtr_add_test(ScanWizardsChainTest SOURCES ${scan_dir}/tests/ScanWizardsChainTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_scan>" vtrremote_ui Qt6::Test QT DEPENDS vtr_sml)
endif()
