# INI reader/writer for settings and definition files.
target_sources(platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Pl_IniFile.cpp)
vtr_add_test(Pl_IniFileTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Pl_IniFileTest.cpp LIBS platform)
