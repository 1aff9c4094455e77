# The C example of libtarnpoll (examples/c/list_servers.c), built as a
# program on the library would be: against libtarnpoll.so.1, or on Windows
# against tarnpoll.dll through its import library, and run against
# tarnpoll-master by the tests. Not in the fuzz build, whose flags are for
# clang++ alone.
if(TARNPOLL_BUILD_FUZZ)
    return()
endif()
add_executable(list_servers ${CMAKE_SOURCE_DIR}/examples/c/list_servers.c)
target_link_libraries(list_servers PRIVATE tarnpoll_shared)
set_target_properties(list_servers PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
if(NOT WIN32)
    set_target_properties(list_servers PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                  ${CMAKE_BINARY_DIR}/examples)
endif()

if(NOT TARNPOLL_BUILD_TESTS)
    return()
endif()

set(example_check ${CMAKE_SOURCE_DIR}/tests/e2e/library_example_check)
if(WIN32)
    # What a program on the library ships: the exe and tarnpoll.dll, and
    # nothing of MinGW's.
    add_test(NAME windows.tarnpoll_dll_imports_only_system_dlls
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:tarnpoll_shared>
                     -P ${CMAKE_SOURCE_DIR}/cmake/import-check.cmake)
    add_test(NAME windows.list_servers_imports_tarnpoll_dll
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:list_servers>
                     -DALSO=tarnpoll.dll -P ${CMAKE_SOURCE_DIR}/cmake/import-check.cmake)
else()
    add_test(NAME library.c_example
             COMMAND ${example_check} $<TARGET_FILE:tarnpoll-master> $<TARGET_FILE:list_servers>)
    set_tests_properties(library.c_example PROPERTIES TIMEOUT 120)
    if(TARNPOLL_WINDOWS_BINARY)
        # The example of the Windows build, beside its tarnpoll.dll, under
        # Wine, against the Linux master.
        get_filename_component(windows_build "${TARNPOLL_WINDOWS_BINARY}" DIRECTORY)
        add_test(NAME windows.library.c_example
                 COMMAND env WINEPREFIX=${windows_build}/wine-prefix ${example_check}
                         $<TARGET_FILE:tarnpoll-master> ${windows_build}/list_servers.exe
                         ${CMAKE_SOURCE_DIR}/scripts/wine-run)
        set_tests_properties(windows.library.c_example PROPERTIES
            TIMEOUT 120 LABELS windows FIXTURES_REQUIRED windows_wine)
    endif()
endif()
