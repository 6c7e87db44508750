# The text import of metering points: the Qt-free file reading, splitting
# and merge (import_core), and its wizard and dialogs (wizards_import).
add_library(import_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Un_ImpTxtParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Un_MtrImpMerge.cpp)
target_link_libraries(import_core PUBLIC engine)

vtr_add_test(Un_ImpTxtParserTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_ImpTxtParserTest.cpp
             LIBS import_core)
vtr_add_test(Un_MtrImpMergeTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Un_MtrImpMergeTest.cpp
             LIBS import_core)

if(VTR_WITH_QT AND TARGET vtrremote_ui)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)
  set(import_units FileLbl co_Arrow co_Ruler Di_ImpTxtWzr Di_ReadersMtrImp Di_MtrImp Di_ReadersMtrImpOpt
                   Di_MtrImpOpt)
  set(import_sources)
  foreach(u ${import_units})
    # moc needs the headers of the Q_OBJECT classes listed with the target
    list(APPEND import_sources ${CMAKE_CURRENT_LIST_DIR}/${u}.cpp ${CMAKE_CURRENT_LIST_DIR}/${u}.h)
  endforeach()
  add_library(wizards_import STATIC ${import_sources})
  set_target_properties(wizards_import PROPERTIES AUTOMOC ON)
  # The text preview is the line viewer of the program's windows.
  target_link_libraries(wizards_import PUBLIC import_core vtrremote_ui ui ui_tools engine Qt6::Core Qt6::Widgets)
  # Whole, so that its entry point registers itself when the program starts.
  target_link_libraries(vtrremote PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_import>")

  vtr_add_test(Di_ImpTxtWzrTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_ImpTxtWzrTest.cpp
               LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,wizards_import>" Qt6::Test QT)
  set_target_properties(Di_ImpTxtWzrTest PROPERTIES AUTOMOC ON)
endif()
