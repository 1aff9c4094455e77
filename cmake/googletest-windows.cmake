# GoogleTest for the Windows build. libgtest-dev holds Linux libraries only;
# Debian's googletest package ships the sources, compiled here with the
# cross compiler; it names its targets GTest::gtest and GTest::gtest_main,
# as find_package does on Linux.
set(TARNPOLL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TARNPOLL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Upstream's code: the project's warning flags are not meant for it.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "-w")
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
endif()
