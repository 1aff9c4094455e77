# The Python module's package, included by packaging.cmake before CPack:
#   python -> python3-tarnpoll   the module tarnpoll (python/tarnpoll) for
#                                Debian's python3, and its example
# The module is pure Python over libtarnpoll.so.1 (ctypes), so the package
# is for every architecture and depends on libtarnpoll1 for the library.

set(TARNPOLL_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module goes, under the installation prefix")

# The sources and py.typed only: Debian's python3 compiles the modules
# where it keeps its caches, and a tree that ran its tests has them too.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/tarnpoll
        DESTINATION ${TARNPOLL_PYTHON_DIR}
        COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
        PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/examples/python/list_servers.py
              ${CMAKE_SOURCE_DIR}/examples/python/busy_servers.py
              ${CMAKE_SOURCE_DIR}/examples/python/many_games.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-tarnpoll/examples
        COMPONENT python)

if(COMMAND tarnpoll_package_files)
    tarnpoll_package_files(python python3-tarnpoll)
else()
    # The copyright, changelog and overrides as the other packages have them.
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/python3-tarnpoll)
    install(FILES ${TARNPOLL_COPYRIGHT} DESTINATION ${doc_dir} COMPONENT python)
    if(TARNPOLL_DEBIAN_LAYOUT)
        install(FILES ${TARNPOLL_CHANGELOG}.gz DESTINATION ${doc_dir} COMPONENT python)
        set(overrides ${CMAKE_BINARY_DIR}/doc/lintian-overrides-python3-tarnpoll)
        file(WRITE ${overrides}
             "# Not uploaded to Debian, so no bug announces the package.\n"
             "python3-tarnpoll: initial-upload-closes-no-bugs\n")
        install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
                RENAME python3-tarnpoll COMPONENT python)
    endif()
endif()

list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarnpoll)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# 3.9: the module subscripts the standard collections (list[Server]).
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3:any (>= 3.9~), libtarnpoll1 (>= ${TARNPOLL_VERSION_TEXT})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS tarnpoll-master)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "client library for multi-game master servers (Python 3)
The module tarnpoll asks a game master server for the online servers of a
game, through libtarnpoll, and gives them as objects: address, ports,
players, slots, map, mod, game type and host name (as str, with the bytes
at hand), with how the list ended. Queries block with the interpreter lock
released, or run in an asyncio loop (tarnpoll.aio) with many at once.
Failures are exceptions with the library's code and message. The module
has the game catalogue, the country codes, the filter check that names
what the master would not be sent, and the cleaning of colour codes.")
