# version_resource.cmake - the DLL's version resource (Explorer's "Details" tab, installers'
# version checks), compiled by windres from cmake/zr_sdk_iq.rc.in. Included for Windows builds.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zr_sdk_iq.rc.in ${CMAKE_CURRENT_BINARY_DIR}/zr_sdk_iq.rc
    @ONLY)
target_sources(zr_sdk_iq PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zr_sdk_iq.rc)
# Release builds carry no debug sections (the statically linked runtime brings some of its
# own otherwise).
target_link_options(zr_sdk_iq PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
