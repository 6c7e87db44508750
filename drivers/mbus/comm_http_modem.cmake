# The data-concentrator (HTTP) and AT modem media of the communication library.
find_package(CURL REQUIRED)
find_package(pugixml REQUIRED)

target_sources(comm PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/un_cmm_http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/un_cmm_modem.cpp)
target_link_libraries(comm PUBLIC CURL::libcurl pugixml::pugixml)

vtr_add_test(un_cmm_httpTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_cmm_httpTest.cpp
  LIBS comm http_modem_peers TSAN)
vtr_add_test(un_cmm_modemTest SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/un_cmm_modemTest.cpp
  LIBS comm http_modem_peers TSAN)
