# Where `cmake --install` puts libtarnpoll, and what a program that builds
# on it finds there.
#
# On Linux, in two install components, as Debian splits a library:
#   library      libtarnpoll.so.1 and its real-name file
#   development  the headers, the libtarnpoll.so link, libtarnpoll.a,
#                tarnpoll.pc for pkg-config and the CMake package, so that
#                find_package(tarnpoll) gives tarnpoll::tarnpoll (the shared
#                library) and tarnpoll::tarnpoll_static; and the examples
# On Windows, tarnpoll.dll beside the programs, its import library in lib/,
# the headers in include/ and the C example, all in the one zip of the
# client component.
#
# The tarnpoll program does not use any of it: it links the layers
# statically, so that it is one file on Windows and runs the same whatever
# library is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARNPOLL_HEADERS
    ${CMAKE_SOURCE_DIR}/include/tarnpoll/tarnpoll.h
    ${CMAKE_SOURCE_DIR}/include/tarnpoll/tarnpoll.hpp
    ${CMAKE_BINARY_DIR}/include/tarnpoll/tarnpoll_version.h)

if(WIN32)
    install(TARGETS tarnpoll_shared
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client
            ARCHIVE DESTINATION lib COMPONENT client)
    install(FILES ${TARNPOLL_HEADERS} DESTINATION include/tarnpoll COMPONENT client)
    install(FILES examples/c/list_servers.c DESTINATION examples/c COMPONENT client)
    return()
endif()

set(TARNPOLL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnpoll)

# A shared library is not a program: no execute bit (Debian policy 8.1).
install(TARGETS tarnpoll_shared EXPORT tarnpoll_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                NAMELINK_COMPONENT development
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS tarnpoll_static EXPORT tarnpoll_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${TARNPOLL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnpoll
        COMPONENT development)
# The examples that the manual page and the README build, as they are laid
# out in the source (the CMake project uses the C example beside it).
set(TARNPOLL_DEV_EXAMPLES ${CMAKE_INSTALL_DATADIR}/doc/libtarnpoll-dev/examples)
install(FILES examples/c/list_servers.c DESTINATION ${TARNPOLL_DEV_EXAMPLES}/c
        COMPONENT development)
install(FILES examples/cmake/CMakeLists.txt examples/cmake/servers.cpp
        DESTINATION ${TARNPOLL_DEV_EXAMPLES}/cmake COMPONENT development)

install(EXPORT tarnpoll_targets NAMESPACE tarnpoll:: FILE tarnpollTargets.cmake
        DESTINATION ${TARNPOLL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/tarnpollConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/library/tarnpollConfig.cmake
                              INSTALL_DESTINATION ${TARNPOLL_CMAKE_DIR})
# The soname stands for the ABI; within one major version of the project
# the interface only grows.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/library/tarnpollConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/library/tarnpollConfig.cmake
              ${CMAKE_BINARY_DIR}/library/tarnpollConfigVersion.cmake
        DESTINATION ${TARNPOLL_CMAKE_DIR} COMPONENT development)

# tarnpoll.pc names its directories from its prefix where it can.
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(TARNPOLL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(TARNPOLL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarnpoll.pc.in ${CMAKE_BINARY_DIR}/library/tarnpoll.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/library/tarnpoll.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
