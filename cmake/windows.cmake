# The Windows build: tarnpoll.exe, tarnpoll-json.exe and tarnpoll-master.exe
# cross-compiled with MinGW-w64 (cmake --preset windows, which uses
# cmake/toolchain-mingw64.cmake), the unit tests run under Wine.
include(${CMAKE_CURRENT_LIST_DIR}/bzip2-windows.cmake)

# Every test program of this build runs under Wine, in a prefix of the build
# tree with one shared server.
set(TARNPOLL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "The Wine prefix the tests of the Windows build run in")
include(${CMAKE_CURRENT_LIST_DIR}/wine-tests.cmake)
tarnpoll_use_wine_emulator(${TARNPOLL_WINE_PREFIX})

# tarnpoll.exe and the test programs at the top of the build tree.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Installed (and zipped, cmake/packaging.cmake) as one folder: the programs
# at its top, beside their documents, not in a Unix bin/.
set(CMAKE_INSTALL_BINDIR . CACHE PATH "Where the programs go in the Windows folder")
# The zip unpacks into a folder of its own name, not loose files.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
