# Tests of what a real installation meets: damaged and half-made databases.
vtr_add_test(Un_DbDamageTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Un_DbDamageTest.cpp LIBS engine_foundation)
