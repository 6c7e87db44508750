# Storing readouts and occurrences, thresholds and progress checks.
if(TARGET engine)
  target_sources(engine PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ReadoutStore.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/dm_th.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Un_ProgressCheck.cpp)
  target_link_libraries(engine PUBLIC framework_base)

  foreach(t Un_ReadoutStoreTest dm_thTest Un_ProgressCheckTest)
    vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS engine)
  endforeach()
endif()
