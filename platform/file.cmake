target_sources(platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Pl_File.cpp ${CMAKE_CURRENT_SOURCE_DIR}/Pl_FolderLock.cpp)

vtr_add_test(Pl_FolderLockTest SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/Pl_FolderLockTest.cpp LIBS platform)
