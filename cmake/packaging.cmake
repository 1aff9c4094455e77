# What `cmake --install` and CPack make of the build: the manual pages, the
# documentation and the sample server list, and the packages. On Linux they
# are Debian packages, split by install component:
#   client       -> tarnpoll         tarnpoll, tarnpoll-json, their manual
#                                    pages, completion, README
#   master       -> tarnpoll-master  the local master server, its manual page,
#                                    completion and the sample list it is
#                                    documented with
#   library      -> libtarnpoll1     libtarnpoll.so.1 (cmake/library-install.cmake)
#   development  -> libtarnpoll-dev  its headers, libtarnpoll.so, libtarnpoll.a,
#                                    pkg-config and CMake files, libtarnpoll(3)
#   watch        -> tarnpoll-watch   the recorder (cmake/watch-packaging.cmake)
# The master is a package of its own because a user of the client needs no
# server on the machine, and a machine that serves test lists needs no
# client. The client links the library's code in and does not depend on
# libtarnpoll1: it is one file on Windows, and what it does never changes
# with the library a machine has. On Windows the client's files, tarnpoll-master,
# tarnpoll.dll and what a program needs to build on it go into one zip,
# whose texts name Windows paths.
include(GNUInstallDirs)

set(TARNPOLL_DEBIAN_REVISION 1)
set(TARNPOLL_MAINTAINER "tarnpoll maintainers <maintainers@users.noreply.c-seed-d85fb52e.example>"
    CACHE STRING "Maintainer of the packages, as Name <address>")
# The date of the release's changelog entry (RFC 5322), not of the build, so
# that a package built again has the same changelog.
set(TARNPOLL_RELEASE_DATE "Tue, 22 Dec 2026 06:14:54 +0000")
option(TARNPOLL_DEBIAN_LAYOUT
       "Lay the files out for a Debian package (changelog.Debian.gz, zsh vendor completion)" OFF)

set(TARNPOLL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarnpoll)
set(TARNPOLL_MASTER_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarnpoll-master)

set(CPACK_PACKAGE_NAME tarnpoll)
set(CPACK_PACKAGE_VENDOR "The tarnpoll developers")
set(CPACK_PACKAGE_VERSION ${TARNPOLL_VERSION_TEXT})
set(CPACK_PACKAGE_CONTACT ${TARNPOLL_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

# The Windows zip: the client, tarnpoll-json and tarnpoll-master with
# LICENSE, the sample list, README.txt (the README's parts for Windows users) and the manual
# pages as plain text (made on the build machine, where groff is), libtarnpoll(3)
# among them; the library's files are in cmake/library-install.cmake.
if(WIN32)
    install(FILES LICENSE DESTINATION . COMPONENT client)
    install(FILES examples/servers.txt DESTINATION examples COMPONENT client)
    set(TARNPOLL_WINDOWS_README ${CMAKE_BINARY_DIR}/doc/README.txt)
    add_custom_command(
        OUTPUT ${TARNPOLL_WINDOWS_README}
        COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md
                -DTEXT=${TARNPOLL_WINDOWS_README} -DVERSION=${TARNPOLL_VERSION_TEXT}
                -P ${CMAKE_SOURCE_DIR}/cmake/windows_readme.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/windows_readme.cmake
        COMMENT "Writing README.txt for Windows"
        VERBATIM)
    add_custom_target(windows_readme ALL DEPENDS ${TARNPOLL_WINDOWS_README})
    install(FILES ${TARNPOLL_WINDOWS_README} DESTINATION . COMPONENT client)
    find_program(TARNPOLL_GROFF groff)
    if(TARNPOLL_GROFF)
        # libtarnpoll(3) with its FILES section for the zip's folder.
        set(windows_files_libtarnpoll.3 ${CMAKE_SOURCE_DIR}/cmake/libtarnpoll-windows-files.roff)
        foreach(page tarnpoll.1 tarnpoll-json.1 tarnpoll-master.1 libtarnpoll.3)
            string(REGEX REPLACE "\\.[0-9]$" "" name ${page})
            set(text ${CMAKE_BINARY_DIR}/manual/${name}.txt)
            set(files_section "${windows_files_${page}}")
            # A script, as a build step cannot redirect output portably.
            add_custom_command(
                OUTPUT ${text}
                COMMAND ${CMAKE_COMMAND} -DGROFF=${TARNPOLL_GROFF}
                        -DPAGE=${CMAKE_SOURCE_DIR}/docs/${page} -DTEXT=${text}
                        -DFILES_SECTION=${files_section}
                        -P ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake
                DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page} ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake
                        ${files_section}
                COMMENT "Writing the manual of ${name} as text"
                VERBATIM)
            list(APPEND TARNPOLL_MANUAL_TEXTS ${text})
        endforeach()
        add_custom_target(manual_texts ALL DEPENDS ${TARNPOLL_MANUAL_TEXTS})
        install(FILES ${TARNPOLL_MANUAL_TEXTS} DESTINATION . COMPONENT client)
    endif()
    set(CPACK_GENERATOR ZIP)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL client)
    set(CPACK_ARCHIVE_CLIENT_FILE_NAME tarnpoll-${TARNPOLL_VERSION_TEXT}-win64)
    include(CPack)
    return()
endif()

# Manual pages, compressed as Debian has them: gzip -9n keeps no name and no
# time stamp, so the same page always gives the same bytes.
find_program(TARNPOLL_GZIP gzip REQUIRED)
set(TARNPOLL_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${TARNPOLL_MAN_DIR})
foreach(page tarnpoll.1:client tarnpoll-json.1:client tarnpoll-master.1:master
        libtarnpoll.3:development)
    string(REPLACE ":" ";" page ${page})
    list(GET page 0 name)
    list(GET page 1 component)
    string(REGEX REPLACE ".*\\." "" section ${name})
    set(compressed ${TARNPOLL_MAN_DIR}/${name}.gz)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/${name} ${TARNPOLL_MAN_DIR}/
        COMMAND ${TARNPOLL_GZIP} -9nf ${TARNPOLL_MAN_DIR}/${name}
        DEPENDS ${CMAKE_SOURCE_DIR}/docs/${name}
        COMMENT "Compressing the manual page ${name}"
        VERBATIM)
    list(APPEND TARNPOLL_MAN_PAGES ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${TARNPOLL_MAN_PAGES})

# The copyright file in the machine-readable format, made from LICENSE so
# that the terms are written once. Debian calls the MIT terms "Expat".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" found "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" terms_start)
if(NOT found OR terms_start LESS 0)
    message(FATAL_ERROR "LICENSE: no copyright line or no terms")
endif()
string(SUBSTRING "${licence}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(TARNPOLL_COPYRIGHT ${CMAKE_BINARY_DIR}/doc/copyright)
file(WRITE ${TARNPOLL_COPYRIGHT}
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: tarnpoll\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     " ${terms}\n")

# Every package comes from the one source, so they share its changelog.
if(TARNPOLL_DEBIAN_LAYOUT)
    set(TARNPOLL_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.Debian)
    file(WRITE ${TARNPOLL_CHANGELOG}
         "tarnpoll (${TARNPOLL_VERSION_TEXT}-${TARNPOLL_DEBIAN_REVISION}) unstable; urgency=medium\n"
         "\n"
         "  * First packaged release: tarnpoll and tarnpoll-json with their manual\n"
         "    pages and bash and zsh completion; tarnpoll-master, with the sample\n"
         "    server list, in a package of its own.\n"
         "  * The library libtarnpoll in libtarnpoll1; its headers, static library,\n"
         "    pkg-config and CMake files and manual page in libtarnpoll-dev.\n"
         "\n"
         " -- ${TARNPOLL_MAINTAINER}  ${TARNPOLL_RELEASE_DATE}\n")
    execute_process(COMMAND ${TARNPOLL_GZIP} -9n -c ${TARNPOLL_CHANGELOG}
                    OUTPUT_FILE ${TARNPOLL_CHANGELOG}.gz RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "gzip of the changelog failed: ${gzip_status}")
    endif()
endif()

# The lintian overrides of each package are written to files of this name
# with a suffix, and installed under the package's name.
set(TARNPOLL_OVERRIDES ${CMAKE_BINARY_DIR}/doc/lintian-overrides)

# What every package has in /usr/share/doc/PACKAGE: the copyright and, laid
# out for Debian, the changelog; and then the lintian overrides, each with
# its reason: the texts after OVERRIDES, after the one every package has.
function(tarnpoll_package_files component package)
    # ARGV keeps each text whole, brackets and all.
    set(extra_overrides "")
    if(ARGC GREATER 3 AND ARGV2 STREQUAL "OVERRIDES")
        math(EXPR last "${ARGC} - 1")
        foreach(i RANGE 3 ${last})
            string(APPEND extra_overrides "${ARGV${i}}")
        endforeach()
    endif()
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${package})
    install(FILES ${TARNPOLL_COPYRIGHT} DESTINATION ${doc_dir} COMPONENT ${component})
    if(NOT TARNPOLL_DEBIAN_LAYOUT)
        return()
    endif()
    install(FILES ${TARNPOLL_CHANGELOG}.gz DESTINATION ${doc_dir} COMPONENT ${component})
    set(overrides ${TARNPOLL_OVERRIDES}-${package})
    file(WRITE ${overrides}
         "# Not uploaded to Debian, so no bug announces the package.\n"
         "${package}: initial-upload-closes-no-bugs\n"
         "${extra_overrides}")
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
endfunction()

tarnpoll_package_files(client tarnpoll OVERRIDES
    "# The client's usage text is part of its fixed interface.\n"
    "tarnpoll: spelling-error-in-binary informations information [usr/bin/tarnpoll]\n"
    "tarnpoll: spelling-error-in-binary insensitve insensitive [usr/bin/tarnpoll]\n"
    "# The manual quotes the error messages as the client prints them.\n"
    "tarnpoll: typo-in-manual-page informations information [usr/share/man/man1/tarnpoll.1.gz:*]\n")
tarnpoll_package_files(master tarnpoll-master OVERRIDES
    "# The sample list has host names in Latin-1, as game servers send them:\n"
    "# the client's text cleaning and -C are tried on them.\n"
    "tarnpoll-master: national-encoding [usr/share/doc/tarnpoll-master/examples/servers.txt]\n")
tarnpoll_package_files(library libtarnpoll1)
tarnpoll_package_files(development libtarnpoll-dev)

install(FILES README.md DESTINATION ${TARNPOLL_DOC_DIR} COMPONENT client)
# The master serves it, and its manual page and the client's name it there.
install(FILES examples/servers.txt DESTINATION ${TARNPOLL_MASTER_DOC_DIR}/examples
        COMPONENT master)

if(TARNPOLL_DEBIAN_LAYOUT)
    # Stripping keeps the compiler's version notes (.comment); Debian's
    # packages leave them out.
    foreach(binary ${CMAKE_INSTALL_BINDIR}/tarnpoll|client
                   ${CMAKE_INSTALL_BINDIR}/tarnpoll-json|client
                   ${CMAKE_INSTALL_BINDIR}/tarnpoll-master|master
                   ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tarnpoll_shared>|library)
        string(REPLACE "|" ";" binary ${binary})
        list(GET binary 0 path)
        list(GET binary 1 component)
        install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\"
                      COMMAND_ERROR_IS_FATAL ANY)"
                COMPONENT ${component})
    endforeach()
    # A static library is not stripped by CPack: as dh_strip does it, the
    # debugging information and the notes go, the symbols stay.
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                          --remove-section=.note --enable-deterministic-archives
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tarnpoll_static>\"
                      COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT development)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client master library development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARNPOLL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE tarnpoll)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNPOLL_MAINTAINER})

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tarnpoll)
# The completion needs bash-completion to be loaded; zsh finds its own.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "tarnpoll-master, jq")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "game server lists from a multi-game master server
tarnpoll asks a game master server for the online servers of one or more
games, over one TCP connection, and writes them out: as aligned text, as
ip:port lines or six-byte address records in files, or as detail lines
with every field of each server. A filter expression (mod, map, country,
players, slots, free slots, password) goes with every query. It can run a
command for every server found and repeat the query every few seconds, and
it lists its catalogue of game names and the country codes of the filter.

tarnpoll-json turns the client's output into JSON Lines for scripts and jq.
The package also has bash and zsh completion.")

set(CPACK_DEBIAN_MASTER_PACKAGE_NAME tarnpoll-master)
set(CPACK_DEBIAN_MASTER_PACKAGE_SUGGESTS tarnpoll)
set(CPACK_DEBIAN_MASTER_DESCRIPTION
    "local master server for trying and testing tarnpoll
tarnpoll-master answers the queries of tarnpoll on this machine with the
servers of a list file and generated servers, scrambled and compressed as
a master server on the network sends them. It applies the filters of each
query, and it can misbehave on purpose (close early, answer slowly, send
in small pieces). It serves for trying the client, for testing scripts
that read its output, and for benchmarks, all without a network. The
package has the sample server list that the manual pages use.")

# The shared library. CPack's own scan of it is off: it would add maintainer
# scripts that call ldconfig, where Debian wants the trigger. Its symbols,
# shlibs and Depends come from cmake/debian-library.cmake, which CPack runs
# once the files are staged.
set(TARNPOLL_LIBRARY_CONTROL ${CMAKE_BINARY_DIR}/debian/libtarnpoll1)
file(MAKE_DIRECTORY ${TARNPOLL_LIBRARY_CONTROL})
file(WRITE ${TARNPOLL_LIBRARY_CONTROL}/triggers "activate-noawait ldconfig\n")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian-library.cmake)
set(CPACK_TARNPOLL_LIBRARY_COMPONENT library)
set(CPACK_TARNPOLL_LIBRARY_PACKAGE libtarnpoll1)
set(CPACK_TARNPOLL_LIBRARY_CONTROL_DIR ${TARNPOLL_LIBRARY_CONTROL})
set(CPACK_TARNPOLL_LIBRARY_SYMBOLS ${CMAKE_SOURCE_DIR}/cmake/libtarnpoll1.symbols)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtarnpoll1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${TARNPOLL_LIBRARY_CONTROL}/symbols ${TARNPOLL_LIBRARY_CONTROL}/shlibs
    ${TARNPOLL_LIBRARY_CONTROL}/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "client library for multi-game master servers
libtarnpoll asks a game master server for the online servers of a game, as
the tarnpoll program does, and gives them to the program that calls it as
records: address, ports, players, slots, map, mod, game type and host name,
with how the list ended. A query blocks, or runs step by step in the
program's own event loop (poll, epoll, libuv, asyncio); a reply that a
program received by other means can be decoded too. The library has the
game catalogue, the country codes and the filter language of tarnpoll, and
tells which parts of a filter the master would not be sent.

This package has the shared library. Its interface is C, with a
header-only C++ layer in libtarnpoll-dev.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarnpoll-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
# libtarnpoll.a needs libbz2 when a program links it, and the CMake package
# looks for it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libtarnpoll1 (= ${TARNPOLL_VERSION_TEXT}-${TARNPOLL_DEBIAN_REVISION}), libbz2-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "pkgconf, cmake, tarnpoll-master")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "client library for multi-game master servers (development files)
libtarnpoll asks a game master server for the online servers of a game and
gives them to the program that calls it as records.

This package has what a program needs to be built on it: the C header
tarnpoll/tarnpoll.h with a header-only C++17 layer (tarnpoll/tarnpoll.hpp),
the static library, tarnpoll.pc for pkg-config, the CMake package
(find_package(tarnpoll) gives the target tarnpoll::tarnpoll) and the
manual page libtarnpoll(3).")

include(${CMAKE_SOURCE_DIR}/cmake/watch-packaging.cmake)
# python3-tarnpoll: cmake/packaging-python.cmake adds its component to
# CPACK_COMPONENTS_ALL and its files with tarnpoll_package_files.
include(${CMAKE_CURRENT_LIST_DIR}/packaging-python.cmake)

include(CPack)
