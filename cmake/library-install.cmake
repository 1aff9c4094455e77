# Where `cmake --install` puts libtarnpoll, and what a program that builds
# on it finds there.
#
# On Linux, in two install components, as Debian splits a library:
#   library      libtarnpoll.so.1 and its real-name file
#   development  the headers, the libtarnpoll.so link, libtarnpoll.a,
#                tarnpoll.pc for pkg-config and the CMake package, so that
#                find_package(tarnpoll) gives tarnpoll::tarnpoll (the shared
#                library) and tarnpoll::tarnpoll_static; and the examples
# On Windows, tarnpoll.dll beside the programs, in lib/ its import libraries
# (MinGW-w64's and MSVC's), the static library, tarnpoll.pc and the CMake
# package, the headers in include/ and the C example, all in the one zip of
# the client component.
#
# The tarnpoll program does not use any of it: it links the layers
# statically, so that it is one file on Windows and runs the same whatever
# library is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# library/tarnpoll.pc for a library in LIBDIR, the headers in INCLUDEDIR
# (both under the prefix) and what the static library needs beside it.
function(tarnpoll_write_pc libdir includedir private)
    set(pc_dir /prefix/${libdir}/pkgconfig)
    foreach(dir prefix:/prefix libdir:/prefix/${libdir} includedir:/prefix/${includedir})
        string(REPLACE ":" ";" dir ${dir})
        list(GET dir 0 name)
        list(GET dir 1 path)
        file(RELATIVE_PATH relative ${pc_dir} ${path})
        string(REGEX REPLACE "/$" "" relative "${relative}")
        string(TOUPPER ${name} name)
        set(TARNPOLL_PC_${name} ${relative})
    endforeach()
    set(TARNPOLL_PC_PRIVATE "${private}")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/tarnpoll.pc.in ${CMAKE_BINARY_DIR}/library/tarnpoll.pc
                   @ONLY)
endfunction()

set(TARNPOLL_HEADERS
    ${CMAKE_SOURCE_DIR}/include/tarnpoll/tarnpoll.h
    ${CMAKE_SOURCE_DIR}/include/tarnpoll/tarnpoll.hpp
    ${CMAKE_BINARY_DIR}/include/tarnpoll/tarnpoll_version.h)

if(WIN32)
    # The zip: tarnpoll.dll beside the programs, and in lib/ what a program
    # links: libtarnpoll.dll.a (MinGW-w64) and tarnpoll.lib (MSVC) for the
    # DLL, libtarnpoll.a with the bzip2 it needs (libtarnpoll_bzip2.a, as
    # Windows has none) for a program with the library in it, tarnpoll.pc
    # and the CMake package; the headers in include/, libtarnpoll(3) as text
    # (packaging.cmake) and the C example. All in the client's component,
    # the zip's.
    set(TARNPOLL_CMAKE_DIR lib/cmake/tarnpoll)
    set(TARNPOLL_PC_LIBDIR lib)
    set(TARNPOLL_PC_INCLUDEDIR include)
    set(TARNPOLL_PC_PRIVATE "-ltarnpoll_bzip2 -lws2_32 -lstdc++")
    set(TARNPOLL_DEVELOPMENT_COMPONENT client)
    install(TARGETS tarnpoll_shared EXPORT tarnpoll_targets
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client
            ARCHIVE DESTINATION lib COMPONENT client)
    install(TARGETS tarnpoll_static tarnpoll_bzip2 EXPORT tarnpoll_targets
            ARCHIVE DESTINATION lib COMPONENT client)
    # MSVC's import library: short import members, as MSVC's own lib.exe
    # writes them, made by llvm-dlltool from the exports that the linker
    # lists for the DLL. (MinGW's dlltool writes the GNU form, with
    # sections of its own for each import, which is MinGW's.)
    find_program(TARNPOLL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
                 PATHS /usr/lib/llvm-14/bin REQUIRED)
    set(exports ${CMAKE_BINARY_DIR}/library/tarnpoll.def)
    set(msvc_import ${CMAKE_BINARY_DIR}/library/tarnpoll.lib)
    target_link_options(tarnpoll_shared PRIVATE -Wl,--output-def,${exports})
    # The linker writes the list whenever it links the DLL.
    add_custom_command(OUTPUT ${msvc_import}
        COMMAND ${TARNPOLL_LLVM_DLLTOOL} -m i386:x86-64 -d ${exports} -D tarnpoll.dll
                -l ${msvc_import}
        DEPENDS tarnpoll_shared
        COMMENT "tarnpoll.lib, the import library of tarnpoll.dll for MSVC"
        VERBATIM)
    add_custom_target(tarnpoll_msvc_import_library ALL DEPENDS ${msvc_import})
    install(FILES ${msvc_import} DESTINATION lib COMPONENT client)
    install(FILES ${TARNPOLL_HEADERS} DESTINATION include/tarnpoll COMPONENT client)
    install(FILES examples/c/list_servers.c DESTINATION examples/c COMPONENT client)
    install(FILES examples/cmake/CMakeLists.txt examples/cmake/servers.cpp
            DESTINATION examples/cmake COMPONENT client)
else()
    set(TARNPOLL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnpoll)
    set(TARNPOLL_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(TARNPOLL_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
    set(TARNPOLL_PC_PRIVATE "-lbz2 -lstdc++ -lm")
    set(TARNPOLL_DEVELOPMENT_COMPONENT development)
    # A shared library is not a program: no execute bit (Debian policy 8.1).
    install(TARGETS tarnpoll_shared EXPORT tarnpoll_targets
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                    NAMELINK_COMPONENT development
                    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    install(TARGETS tarnpoll_static EXPORT tarnpoll_targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
    install(FILES ${TARNPOLL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnpoll
            COMPONENT development)
    # The examples that the manual page and the README build, as they are
    # laid out in the source (the CMake project uses the C example beside it).
    set(TARNPOLL_DEV_EXAMPLES ${CMAKE_INSTALL_DATADIR}/doc/libtarnpoll-dev/examples)
    install(FILES examples/c/list_servers.c DESTINATION ${TARNPOLL_DEV_EXAMPLES}/c
            COMPONENT development)
    install(FILES examples/cmake/CMakeLists.txt examples/cmake/servers.cpp
            DESTINATION ${TARNPOLL_DEV_EXAMPLES}/cmake COMPONENT development)
endif()

install(EXPORT tarnpoll_targets NAMESPACE tarnpoll:: FILE tarnpollTargets.cmake
        DESTINATION ${TARNPOLL_CMAKE_DIR} COMPONENT ${TARNPOLL_DEVELOPMENT_COMPONENT})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/tarnpollConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/library/tarnpollConfig.cmake
                              INSTALL_DESTINATION ${TARNPOLL_CMAKE_DIR})
# The soname stands for the ABI; within one major version of the project
# the interface only grows.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/library/tarnpollConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/library/tarnpollConfig.cmake
              ${CMAKE_BINARY_DIR}/library/tarnpollConfigVersion.cmake
        DESTINATION ${TARNPOLL_CMAKE_DIR} COMPONENT ${TARNPOLL_DEVELOPMENT_COMPONENT})

# tarnpoll.pc finds its directories from its own folder (cmake/tarnpoll.pc.in).
tarnpoll_write_pc(${TARNPOLL_PC_LIBDIR} ${TARNPOLL_PC_INCLUDEDIR} "${TARNPOLL_PC_PRIVATE}")
install(FILES ${CMAKE_BINARY_DIR}/library/tarnpoll.pc
        DESTINATION ${TARNPOLL_PC_LIBDIR}/pkgconfig COMPONENT ${TARNPOLL_DEVELOPMENT_COMPONENT})
