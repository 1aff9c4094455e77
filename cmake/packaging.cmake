# What `cmake --install` and CPack make of the build: the manual pages, the
# documentation and the sample server list, and the packages. On Linux they
# are two Debian packages, split by install component:
#   client  -> tarnpoll         tarnpoll, tarnpoll-json, their manual pages,
#                               completion, README, sample list
#   master  -> tarnpoll-master  the local master server, its manual page and
#                               completion
# The master is a package of its own because a user of the client needs no
# server on the machine, and a machine that serves test lists needs no
# client. On Windows the client's files and the master go into one zip.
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

# The Windows zip: the client, tarnpoll-json and tarnpoll-master with README,
# LICENSE, the sample server list and the manual pages as plain text (made
# on the build machine, where groff is).
if(WIN32)
    install(FILES README.md LICENSE DESTINATION . COMPONENT client)
    install(FILES examples/servers.txt DESTINATION examples COMPONENT client)
    find_program(TARNPOLL_GROFF groff)
    if(TARNPOLL_GROFF)
        foreach(page tarnpoll tarnpoll-json tarnpoll-master)
            set(text ${CMAKE_BINARY_DIR}/manual/${page}.txt)
            # A script, as a build step cannot redirect output portably.
            add_custom_command(
                OUTPUT ${text}
                COMMAND ${CMAKE_COMMAND} -DGROFF=${TARNPOLL_GROFF}
                        -DPAGE=${CMAKE_SOURCE_DIR}/docs/${page}.1 -DTEXT=${text}
                        -P ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake
                DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1
                COMMENT "Writing the manual of ${page} as text"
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
foreach(page tarnpoll:client tarnpoll-json:client tarnpoll-master:master)
    string(REPLACE ":" ";" page ${page})
    list(GET page 0 name)
    list(GET page 1 component)
    set(compressed ${TARNPOLL_MAN_DIR}/${name}.1.gz)
    add_custom_command(
        OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/${name}.1 ${TARNPOLL_MAN_DIR}/
        COMMAND ${TARNPOLL_GZIP} -9nf ${TARNPOLL_MAN_DIR}/${name}.1
        DEPENDS ${CMAKE_SOURCE_DIR}/docs/${name}.1
        COMMENT "Compressing the manual page of ${name}"
        VERBATIM)
    list(APPEND TARNPOLL_MAN_PAGES ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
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

install(FILES ${TARNPOLL_COPYRIGHT} DESTINATION ${TARNPOLL_DOC_DIR} COMPONENT client)
install(FILES ${TARNPOLL_COPYRIGHT} DESTINATION ${TARNPOLL_MASTER_DOC_DIR} COMPONENT master)
install(FILES README.md DESTINATION ${TARNPOLL_DOC_DIR} COMPONENT client)
install(FILES examples/servers.txt DESTINATION ${TARNPOLL_DOC_DIR}/examples COMPONENT client)

# Both packages come from the one source, so they share its changelog.
if(TARNPOLL_DEBIAN_LAYOUT)
    set(TARNPOLL_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog.Debian)
    file(WRITE ${TARNPOLL_CHANGELOG}
         "tarnpoll (${TARNPOLL_VERSION_TEXT}-${TARNPOLL_DEBIAN_REVISION}) unstable; urgency=medium\n"
         "\n"
         "  * First packaged release: tarnpoll and tarnpoll-json with their manual\n"
         "    pages, bash and zsh completion and the sample server list;\n"
         "    tarnpoll-master in a package of its own.\n"
         "\n"
         " -- ${TARNPOLL_MAINTAINER}  ${TARNPOLL_RELEASE_DATE}\n")
    execute_process(COMMAND ${TARNPOLL_GZIP} -9n -c ${TARNPOLL_CHANGELOG}
                    OUTPUT_FILE ${TARNPOLL_CHANGELOG}.gz RESULT_VARIABLE gzip_status)
    if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "gzip of the changelog failed: ${gzip_status}")
    endif()
    install(FILES ${TARNPOLL_CHANGELOG}.gz DESTINATION ${TARNPOLL_DOC_DIR} COMPONENT client)
    install(FILES ${TARNPOLL_CHANGELOG}.gz DESTINATION ${TARNPOLL_MASTER_DOC_DIR}
            COMPONENT master)

    # What lintian reports that is so on purpose, each with its reason.
    set(TARNPOLL_OVERRIDES ${CMAKE_BINARY_DIR}/doc/lintian-overrides)
    file(WRITE ${TARNPOLL_OVERRIDES}
         "# Not uploaded to Debian, so no bug announces the package.\n"
         "tarnpoll: initial-upload-closes-no-bugs\n"
         "# The sample list has host names in Latin-1, as game servers send them:\n"
         "# the client's text cleaning and -C are tried on them.\n"
         "tarnpoll: national-encoding [usr/share/doc/tarnpoll/examples/servers.txt]\n"
         "# The client's usage text is part of its fixed interface.\n"
         "tarnpoll: spelling-error-in-binary informations information [usr/bin/tarnpoll]\n"
         "tarnpoll: spelling-error-in-binary insensitve insensitive [usr/bin/tarnpoll]\n")
    file(WRITE ${TARNPOLL_OVERRIDES}-master
         "# Not uploaded to Debian, so no bug announces the package.\n"
         "tarnpoll-master: initial-upload-closes-no-bugs\n")
    install(FILES ${TARNPOLL_OVERRIDES} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME tarnpoll COMPONENT client)
    install(FILES ${TARNPOLL_OVERRIDES}-master
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnpoll-master
            COMPONENT master)

    # Stripping keeps the compiler's version notes (.comment); Debian's
    # packages leave them out.
    foreach(program tarnpoll:client tarnpoll-json:client tarnpoll-master:master)
        string(REPLACE ":" ";" program ${program})
        list(GET program 0 name)
        list(GET program 1 component)
        install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\"
                      COMMAND_ERROR_IS_FATAL ANY)"
                COMPONENT ${component})
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client master)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARNPOLL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE tarnpoll)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNPOLL_MAINTAINER})

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tarnpoll)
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
The package also has bash and zsh completion and a sample server list.")

set(CPACK_DEBIAN_MASTER_PACKAGE_NAME tarnpoll-master)
set(CPACK_DEBIAN_MASTER_PACKAGE_SUGGESTS tarnpoll)
set(CPACK_DEBIAN_MASTER_DESCRIPTION
    "local master server for trying and testing tarnpoll
tarnpoll-master answers the queries of tarnpoll on this machine with the
servers of a list file and generated servers, scrambled and compressed as
a master server on the network sends them. It applies the filters of each
query, and it can misbehave on purpose (close early, answer slowly, send
in small pieces). It serves for trying the client, for testing scripts
that read its output, and for benchmarks, all without a network.")

include(CPack)
