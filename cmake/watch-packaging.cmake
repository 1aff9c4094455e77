# The Debian package tarnpoll-watch (install component "watch"): the
# recorder (and its pages' server, with the pages and their chart library
# built in) and tarnpoll-diff, their manual page and bash and zsh completion
# (completions/), the systemd units that run
# the recorder and serve as a user of their own with the state in
# /var/lib/tarnpoll-watch, the sample configuration as /etc/tarnpoll-watch.conf
# (a conffile), nginx's configuration in front of serve as an example, and a
# copyright file that names the chart library too.
# Included by packaging.cmake on Linux, before CPack.
set(TARNPOLL_WATCH_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarnpoll-watch)

set(watch_page ${TARNPOLL_MAN_DIR}/tarnpoll-watch.1.gz)
add_custom_command(
    OUTPUT ${watch_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/tarnpoll-watch.1 ${TARNPOLL_MAN_DIR}/
    COMMAND ${TARNPOLL_GZIP} -9nf ${TARNPOLL_MAN_DIR}/tarnpoll-watch.1
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/tarnpoll-watch.1
    COMMENT "Compressing the manual page of tarnpoll-watch"
    VERBATIM)
add_custom_target(watch_man_page ALL DEPENDS ${watch_page})
# tarnpoll-diff is described in the same page: a link, as Debian has them.
file(CREATE_LINK tarnpoll-watch.1.gz ${TARNPOLL_MAN_DIR}/tarnpoll-diff.1.gz SYMBOLIC)
install(FILES ${watch_page} ${TARNPOLL_MAN_DIR}/tarnpoll-diff.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT watch)
# The project's copyright file with a paragraph for uPlot, which the program
# carries (its pages' chart library, from npm).
set(watch_copyright ${CMAKE_BINARY_DIR}/doc/watch/copyright)
add_custom_command(
    OUTPUT ${watch_copyright}
    COMMAND ${CMAKE_COMMAND} -DBASE=${TARNPOLL_COPYRIGHT} -DLICENSE=${TARNPOLL_UPLOT_LICENSE}
            -DOUTPUT=${watch_copyright} -P ${CMAKE_SOURCE_DIR}/cmake/watch_copyright.cmake
    DEPENDS ${TARNPOLL_COPYRIGHT} ${TARNPOLL_UPLOT_LICENSE}
            ${CMAKE_SOURCE_DIR}/cmake/watch_copyright.cmake
    COMMENT "The copyright file of tarnpoll-watch, with uPlot's"
    VERBATIM)
add_custom_target(watch_copyright_file ALL DEPENDS ${watch_copyright})
add_dependencies(watch_copyright_file watch_web_deps)
install(FILES ${watch_copyright} DESTINATION ${TARNPOLL_WATCH_DOC_DIR} COMPONENT watch)
install(FILES tarnpoll-watch/tarnpoll-watch.conf
        DESTINATION ${TARNPOLL_WATCH_DOC_DIR}/examples COMPONENT watch)
# nginx in front of serve, with TLS (the browser test runs this file).
install(FILES docs/tarnpoll-watch-nginx.conf DESTINATION ${TARNPOLL_WATCH_DOC_DIR}/examples
        RENAME nginx.conf COMPONENT watch)
# The service's files go where the system looks for them only in an install
# for the system, into /usr (the package, which CPack stages with that
# prefix under DESTDIR): the units in /lib/systemd/system, the configuration
# in /etc. Any other prefix (~/.local, /usr/local, /opt/...) keeps every
# file inside it, so that an install without root writes nowhere else: the
# units go beside the sample configuration, to copy and adapt. Decided when
# installing, as `cmake --install --prefix` changes the prefix after
# configuring.
set(watch_units "\"${CMAKE_SOURCE_DIR}/tarnpoll-watch/tarnpoll-watch.service\"
                 \"${CMAKE_SOURCE_DIR}/tarnpoll-watch/tarnpoll-watch-serve.service\"")
set(watch_conf ${CMAKE_SOURCE_DIR}/tarnpoll-watch/tarnpoll-watch.conf)
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(INSTALL DESTINATION /lib/systemd/system TYPE FILE FILES ${watch_units})
        file(INSTALL DESTINATION /etc TYPE FILE FILES \"${watch_conf}\")
    else()
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TARNPOLL_WATCH_DOC_DIR}/examples\"
             TYPE FILE FILES ${watch_units})
    endif()"
    COMPONENT watch)
set(watch_control ${CMAKE_BINARY_DIR}/debian-watch)
file(MAKE_DIRECTORY ${watch_control})
file(WRITE ${watch_control}/conffiles "/etc/tarnpoll-watch.conf\n")

if(TARNPOLL_DEBIAN_LAYOUT)
    install(FILES ${TARNPOLL_CHANGELOG}.gz DESTINATION ${TARNPOLL_WATCH_DOC_DIR} COMPONENT watch)
    file(WRITE ${TARNPOLL_OVERRIDES}-watch
         "# Not uploaded to Debian, so no bug announces the package.\n"
         "tarnpoll-watch: initial-upload-closes-no-bugs\n")
    install(FILES ${TARNPOLL_OVERRIDES}-watch
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnpoll-watch
            COMPONENT watch)
    foreach(name tarnpoll-watch tarnpoll-diff)
        install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\"
                      COMMAND_ERROR_IS_FATAL ANY)"
                COMPONENT watch)
    endforeach()
endif()

list(APPEND CPACK_COMPONENTS_ALL watch)
set(CPACK_DEBIAN_WATCH_PACKAGE_NAME tarnpoll-watch)
# The maintainer scripts enable, start, restart and stop the units as
# Debian's own helpers do (deb-systemd-helper, deb-systemd-invoke), and a
# purge removes the state.
# CPack names a control file by its file name.
foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/tarnpoll-watch.${script} ${watch_control}/${script}
                   COPYONLY)
endforeach()
set(CPACK_DEBIAN_WATCH_PACKAGE_CONTROL_EXTRA ${watch_control}/conffiles ${watch_control}/postinst
    ${watch_control}/prerm ${watch_control}/postrm)
set(CPACK_DEBIAN_WATCH_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The completion needs bash-completion to be loaded; zsh finds its own.
set(CPACK_DEBIAN_WATCH_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_WATCH_PACKAGE_SUGGESTS "postgresql, sqlite3, jq, curl, tarnpoll")
set(CPACK_DEBIAN_WATCH_DESCRIPTION
    "recorder of game server lists over time, in SQLite or PostgreSQL
tarnpoll-watch asks a multi-game master server for the server lists of
many games every minute, over one connection, and keeps their history: the
servers and players of each game per cycle, per hour and per day, and for
every server the states it went through (host name, map, game type,
players) with when it was first and last seen. A master that fails is
recorded as an outage and the next master is asked. It writes change
events (a server appeared, vanished, changed its map, filled up; a master
went down) as JSON Lines and can run a command for each. tarnpoll-diff
gives the same events for two saved lists. tarnpoll-watch serve shows the
history on web pages (charts of players and servers, the servers of a game
with the client's filters), as a JSON API and as Prometheus metrics, from
the program alone and reading the database only. systemd units run the
recorder and the server as a user of their own. The package also has bash
and zsh completion for both programs.")
