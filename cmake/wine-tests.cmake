# Running the tests of the Windows build under Wine.
#
# Every test program runs through scripts/wine-run in one prefix with one
# persistent Wine server, started once (by scripts/wine-session before CTest
# starts, as make windows-test runs it; else by the first run or by the
# fixture below) with its standard streams on /dev/null and stopped by its
# process id when the tests end. Without that, each run would start Wine's helper
# processes afresh, and they would hold the test's pipes for seconds.
get_filename_component(tarnpoll_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(TARNPOLL_WINE_RUN "${tarnpoll_root}/scripts/wine-run")
set(TARNPOLL_WINE_SERVER "${tarnpoll_root}/scripts/wine-server")

# Adds the tests <fixture>_start and <fixture>_stop, which start and stop the
# server of prefix; tests that need it get FIXTURES_REQUIRED <fixture>.
function(tarnpoll_add_wine_server fixture prefix)
    add_test(NAME ${fixture}_start COMMAND env WINEPREFIX=${prefix} ${TARNPOLL_WINE_SERVER} start)
    set_tests_properties(${fixture}_start PROPERTIES FIXTURES_SETUP ${fixture} LABELS wine)
    add_test(NAME ${fixture}_stop COMMAND env WINEPREFIX=${prefix} ${TARNPOLL_WINE_SERVER} stop)
    set_tests_properties(${fixture}_stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS wine)
endfunction()

# For a cross build: the emulator every test program of the build runs under.
# Must come before the test targets are made.
macro(tarnpoll_use_wine_emulator prefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${prefix} ${TARNPOLL_WINE_RUN})
endmacro()
