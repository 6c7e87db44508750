# The text import of metering points: the Qt-free file reading, splitting
# and merge (import_core), and its wizard and dialogs (wizards_import).
add_library(import_core STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ImpTxtParser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_MtrImpMerge.cpp)
target_link_libraries(import_core PUBLIC engine)

vtr_add_test(Un_ImpTxtParserTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_ImpTxtParserTest.cpp
             LIBS import_core)
vtr_add_test(Un_MtrImpMergeTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_MtrImpMergeTest.cpp
             LIBS import_core)
