# The end-to-end suite a second time, against the Windows build: the same
# Linux test programs drive tarnpoll.exe (TARNPOLL_WINDOWS_BINARY) through
# scripts/wine-run, and compare its standard streams after CR LF -> LF.
#
# All of it runs on one Wine server in the prefix beside the Windows build,
# the soak test on a server of its own (its thousands of cycles would
# otherwise share the server with every other test). The cases Windows cannot
# do are listed with their reasons in tests/e2e/windows-skips.txt; they are
# left out here, and `make windows-test` prints the list.
include(${CMAKE_CURRENT_LIST_DIR}/wine-tests.cmake)
get_filename_component(windows_build "${TARNPOLL_WINDOWS_BINARY}" DIRECTORY)
set(wine_prefix ${windows_build}/wine-prefix)
set(soak_prefix ${windows_build}/wine-prefix-soak)

file(STRINGS ${CMAKE_SOURCE_DIR}/tests/e2e/windows-skips.txt skip_lines)
set(skipped "")
foreach(line IN LISTS skip_lines)
    if(line MATCHES "^([^# \t][^ \t]*)")
        list(APPEND skipped ${CMAKE_MATCH_1})
    endif()
endforeach()
list(JOIN skipped ":" skip_filter)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/e2e/windows-skips.txt)

tarnpoll_add_wine_server(windows_wine ${wine_prefix})
tarnpoll_add_wine_server(windows_wine_soak ${soak_prefix})
set_tests_properties(windows_wine_start windows_wine_stop windows_wine_soak_start
    windows_wine_soak_stop PROPERTIES LABELS "windows;wine")

gtest_discover_tests(tarnpoll_e2e_tests DISCOVERY_MODE PRE_TEST
    TEST_PREFIX windows.
    TEST_FILTER "-Soak.*:${skip_filter}"
    TEST_LIST windows_e2e_tests
    PROPERTIES TIMEOUT 120 LABELS windows FIXTURES_REQUIRED windows_wine)
gtest_discover_tests(tarnpoll_e2e_tests DISCOVERY_MODE PRE_TEST
    TEST_PREFIX windows.
    TEST_FILTER "Soak.*"
    TEST_LIST windows_soak_tests
    PROPERTIES TIMEOUT 120 LABELS windows FIXTURES_REQUIRED windows_wine_soak)

# The environment goes on in a file of its own, which CTest reads after the
# discovered tests: PROPERTIES above would split a list of variables.
set(client "TARNPOLL_TEST_BINARY=${TARNPOLL_WINDOWS_BINARY};TARNPOLL_TEST_WRAPPER=${TARNPOLL_WINE_RUN}")
set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/windows_e2e_environment.cmake)
file(WRITE ${environment_file}
    "foreach(test IN LISTS windows_e2e_tests)\n"
    "    set_tests_properties(\${test} PROPERTIES ENVIRONMENT \"${client};WINEPREFIX=${wine_prefix}\")\n"
    "endforeach()\n"
    "foreach(test IN LISTS windows_soak_tests)\n"
    "    set_tests_properties(\${test} PROPERTIES ENVIRONMENT \"${client};WINEPREFIX=${soak_prefix}\")\n"
    "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
