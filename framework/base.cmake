# The framework's base units: definition-file readers, time zones, setup
# captions, counter selections, results and occurrence lists.
add_library(framework_base STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ParamsDescription.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_SetupParams.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_CounterList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_IniFileTypes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_MediumIniFile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_CounterIniFile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_EventList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ChannelEventList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_ResultList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Un_TimeZoneYearList.cpp)
target_link_libraries(framework_base PUBLIC mrapi)

foreach(t Un_ParamsDescriptionTest Un_SetupParamsTest Un_CounterListTest Un_IniFileTypesTest Un_CounterIniFileTest
          Un_ResultListTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS framework_base)
endforeach()
# These also run threads against one shared object.
foreach(t Un_EventListTest Un_ChannelEventListTest Un_TimeZoneYearListTest)
  vtr_add_test(${t} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/${t}.cpp LIBS framework_base TSAN)
endforeach()
