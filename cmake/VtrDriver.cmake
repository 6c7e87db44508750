include(${CMAKE_CURRENT_LIST_DIR}/VtrVersionInfo.cmake)

# vtr_add_driver(NAME LIBS core_lib [ui_lib])
# A driver is a module "NAME.so" (no "lib" prefix) in the output folder. It
# exports only the MRAPI_* and EXTENDED_* functions.
function(vtr_add_driver name)
  cmake_parse_arguments(D "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${D_SOURCES})
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${VTR_BIN_DIR})
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/driver.map"
    "LINKER:--no-undefined")
endfunction()

# vtr_add_driver_windows(NAME WINDOWS objlib WINDOWS_SOURCE unit.cpp UI uilib
#                        TEST test SOURCE test.cpp MODULE_DEFINITION VAR LIBS ... [DEFINITIONS ...])
# The windows of a driver module NAME: objlib, the unit that fills the
# framework's window hooks with the dialogs of uilib when the module is
# loaded (an object library: nothing references its registration, and a
# static library would drop it), and the window test. The module may be
# defined by a fragment after this one: at the end of the folder it gets its
# windows, and the test is made over it, whose path the definition VAR names.
function(vtr_add_driver_windows name)
  cmake_parse_arguments(W "" "WINDOWS;WINDOWS_SOURCE;UI;TEST;SOURCE;MODULE_DEFINITION" "LIBS;DEFINITIONS"
    ${ARGN})
  add_library(${W_WINDOWS} OBJECT ${W_WINDOWS_SOURCE})
  target_link_libraries(${W_WINDOWS} PUBLIC ${W_UI})
  set_target_properties(${W_WINDOWS} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # A deferred call reads its arguments when it runs: pass the values now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vtr_link_driver_windows [[${name}]] [[${W_WINDOWS}]] \
[[${W_UI}]] [[${W_TEST}]] [[${W_SOURCE}]] [[${W_MODULE_DEFINITION}]] [[${W_LIBS}]] [[${W_DEFINITIONS}]])")
endfunction()

function(vtr_link_driver_windows name windows ui test source moduleDefinition libs definitions)
  if(NOT TARGET ${name})
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${windows} ${ui})
  vtr_add_test(${test} SOURCES ${source} LIBS ${libs} QT DEPENDS ${name})
  target_compile_definitions(${test} PRIVATE ${moduleDefinition}="$<TARGET_FILE:${name}>" ${definitions})
endfunction()
