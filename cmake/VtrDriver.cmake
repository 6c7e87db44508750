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
