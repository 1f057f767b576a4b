# Installs libvelmora.so, velmora.h, a pkg-config file and a CMake package, so
# a host finds the library with `pkg-config velmora` or `find_package(velmora)`.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(TARGET velmora)
    install(TARGETS velmora EXPORT velmoraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/velmora.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

    # The .pc file finds the prefix from its own place, so an installed tree
    # may be moved or installed with `cmake --install --prefix`.
    file(RELATIVE_PATH VELMORA_PC_TO_PREFIX
        /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/velmora.pc.in
        ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmora.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

    set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora)
    install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION ${VELMORA_CMAKE_DIR})
    configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/velmoraConfig.cmake.in
        ${CMAKE_CURRENT_BINARY_DIR}/velmoraConfig.cmake INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velmoraConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velmoraConfig.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/velmoraConfigVersion.cmake DESTINATION ${VELMORA_CMAKE_DIR})
endif()
