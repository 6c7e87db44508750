# The wizards, export and chart windows of the main program (Qt). The export
# engine they drive is the Qt-free export_engine of host/engine.
if(VTR_WITH_QT)
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets Test)

  add_library(wizards STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_DbProgress.cpp
    # moc needs the headers of the Q_OBJECT classes listed with the target
    ${CMAKE_CURRENT_SOURCE_DIR}/Di_DbProgress.h)
  set_target_properties(wizards PROPERTIES AUTOMOC ON)
  target_link_libraries(wizards PUBLIC engine Qt6::Core Qt6::Widgets)

  vtr_add_test(Di_DbProgressTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Di_DbProgressTest.cpp
               LIBS wizards Qt6::Test QT)
endif()
