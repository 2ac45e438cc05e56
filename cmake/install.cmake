# install.cmake - what `cmake --install` puts under the prefix, and the package files other
# builds find it by:
#
#   lib/libzr_sdk_iq.so.X.Y.Z          the shared library (two exported functions), SONAME .so.X
#   lib/libzr_sdk_iq_core.a            the static core, for programs linking the library whole
#   lib/libzr_sdk_iq_alloc.a           the standard allocator behind the core's allocation seam
#   include/*.h                        the public headers
#   bin/zriq, share/man/man1/zriq.1    the command-line tool and its manual
#   lib/cmake/zr_sdk_iq/               find_package(zr_sdk_iq): zr_sdk_iq::zr_sdk_iq, ::core
#   lib/pkgconfig/zr_sdk_iq.pc         pkg-config: the shared library; zr_sdk_iq-static.pc the core
#
# zr_sdk_iq::core brings zr_sdk_iq::alloc with it, so linking the core alone is enough. A
# program with an allocator of its own links libzr_sdk_iq_core.a and defines IQ_Alloc and
# IQ_Free instead.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(IQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zr_sdk_iq)

# The allocator as an archive of its own: the core stays free of it, so the tests can link
# their failing allocator in its place.
add_library(iq_alloc STATIC $<TARGET_OBJECTS:iq_alloc_std>)

set_target_properties(zr_sdk_iq PROPERTIES EXPORT_NAME zr_sdk_iq)
set_target_properties(iq_core PROPERTIES EXPORT_NAME core OUTPUT_NAME zr_sdk_iq_core)
set_target_properties(iq_alloc PROPERTIES EXPORT_NAME alloc OUTPUT_NAME zr_sdk_iq_alloc)
target_include_directories(zr_sdk_iq INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(iq_core INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(iq_core INTERFACE $<INSTALL_INTERFACE:zr_sdk_iq::alloc>)

install(TARGETS zr_sdk_iq iq_core iq_alloc EXPORT zr_sdk_iqTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")

if(TARGET zriq)
    install(TARGETS zriq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/zriq.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    if(IQ_TESTS)
        # The manual names every command and option of zriq --help, and this version.
        add_test(NAME zriq_manual COMMAND bash ${PROJECT_SOURCE_DIR}/docs/check_manual.sh
            $<TARGET_FILE:zriq> ${PROJECT_SOURCE_DIR}/docs/zriq.1 ${PROJECT_VERSION})
    endif()
endif()

# ---- CMake package ----
install(EXPORT zr_sdk_iqTargets NAMESPACE zr_sdk_iq:: DESTINATION ${IQ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zr_sdk_iqConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/zr_sdk_iqConfig.cmake INSTALL_DESTINATION ${IQ_CMAKE_DIR})
# Before 1.0 a minor release may change the interface: only the same major.minor matches.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zr_sdk_iqConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zr_sdk_iqConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/zr_sdk_iqConfigVersion.cmake DESTINATION ${IQ_CMAKE_DIR})

# ---- pkg-config ----
# The prefix is found from the .pc file's own place, so the tree may be installed anywhere
# (cmake --install --prefix, DESTDIR) and moved afterwards.
set(IQ_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(IQ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH IQ_PC_UP /iq/${IQ_PC_DIR} /iq)
    string(REGEX REPLACE "/$" "" IQ_PC_UP "${IQ_PC_UP}")
    set(IQ_PC_PREFIX "\${pcfiledir}/${IQ_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(IQ_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(IQ_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
foreach(pc zr_sdk_iq zr_sdk_iq-static)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
        @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${IQ_PC_DIR})
endforeach()
