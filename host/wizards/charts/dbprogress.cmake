# The progress window of the chart and export-set frames while their data is
# read (library wizards_dbprogress).
if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)

  add_library(wizards_dbprogress STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Di_DbProgress.cpp
    # moc needs the headers of the Q_OBJECT classes listed with the target
    ${CMAKE_CURRENT_LIST_DIR}/Di_DbProgress.h)
  set_target_properties(wizards_dbprogress PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards_dbprogress PUBLIC engine Qt6::Core Qt6::Widgets)

  vtr_add_test(Di_DbProgressTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Di_DbProgressTest.cpp
               LIBS wizards_dbprogress Qt6::Test QT)
endif()
