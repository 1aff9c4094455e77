# Cross-compiling the Windows build (tarnpoll.exe) on Debian with MinGW-w64.
#
# The -posix compilers give std::thread and friends through winpthread; every
# runtime library (libgcc, libstdc++, winpthread) is linked statically, so the
# exe needs nothing beyond the DLLs that come with Windows. Test programs run
# under Wine, which CTest and gtest_discover_tests pick up as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNPOLL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNPOLL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNPOLL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNPOLL_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TARNPOLL_MINGW_TRIPLE}-objdump)

# Headers and libraries of the target only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNPOLL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static covers winpthread too, which the posix thread model would
# otherwise take as a DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The same for tarnpoll.dll: it needs nothing beside the system DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# A project may put a wrapper of its own in front of wine (a given prefix,
# a shared server) by setting the emulator in the cache.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(TARNPOLL_WINE wine REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNPOLL_WINE})
endif()
