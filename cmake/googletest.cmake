# GoogleTest for every test program of the build, set up once, before the
# folders that hold test programs.
#
# On Linux from Debian's libgtest-dev. For the Windows build from Debian's
# googletest sources (libgtest-dev holds Linux libraries only), compiled
# here with the cross compiler under the names find_package gives:
# GTest::gtest and GTest::gtest_main.
if(WIN32)
    set(TARNPOLL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TARNPOLL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL
                     SYSTEM)
    # Upstream's code: the project's warning flags are not meant for it.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "-w")
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# How long CTest may take to list the tests of a program before it runs
# them. Under Wine the first start of a program in a prefix that is made
# already still takes seconds on a busy machine; CTest's own limit is 5 s.
set(TARNPOLL_TEST_DISCOVERY_SECONDS 60)

# tarnpoll_add_gtest(TARGET [PROPERTIES name value ...]): TARGET is a test
# program of GoogleTest's main; CTest lists its tests when the tests are
# run (so a program that is not built yet costs no configure step) and
# runs each as a test of its own, with the given properties.
function(tarnpoll_add_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
    set(properties "")
    if(arg_PROPERTIES)
        set(properties PROPERTIES ${arg_PROPERTIES})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT ${TARNPOLL_TEST_DISCOVERY_SECONDS} ${properties})
endfunction()
