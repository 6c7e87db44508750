# The driver's banner picture lies beside the library, with its base name.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/vtr_sml.png ${VTR_BIN_DIR}/vtr_sml.png COPYONLY)
