# Fails when the shared library (libtarnpoll.so.1, tarnpoll.dll) defines or
# imports anything that ends the program, starts a process, opens a file
# (for output or any other: the library opens none), prints or changes
# signals: the promise of the C interface, kept by the build and not by
# discipline. Our own names are looked for in the unstripped build's symbol
# table (local symbols too), the system's among the library's imports.
#
#   cmake -DNM=nm -DLIBRARY=libtarnpoll.so.1 -P library-boundary-check.cmake
#   cmake -DNM=x86_64-w64-mingw32-nm -DOBJDUMP=x86_64-w64-mingw32-objdump
#         -DLIBRARY=tarnpoll.dll -DOBJECTS_FILE=objects.txt -DWINDOWS=ON
#         -P library-boundary-check.cmake
#
# tarnpoll.dll also holds the MinGW runtime (libstdc++, libgcc, winpthread,
# the C runtime's start-up) and bzip2, linked in so that it needs nothing
# beside the system's DLLs, and they import exit, abort, fopen, fwrite,
# fprintf and signal of their own (their error reports, bzip2's BZ2_bzopen
# and its assertion handler). Those names are looked for in the undefined
# names of the library's own objects (OBJECTS_FILE, one a line) instead;
# every other name in the DLL's imports.
#
# Not listed: std::terminate, which every C++ library imports: the runtime's
# own end for an exception that leaves a noexcept function (the C calls
# catch every exception themselves) or a thread left unjoined, not a call
# that our code makes.
cmake_minimum_required(VERSION 3.25)

# Our own calls of the programs' side (src/tool, src/tool_platform,
# src/output), by what they do.
set(own_ends end_program fatal_socket_error fatal_system_error fatal_socket_exit program_exit)
set(own_processes run_shell_command start_process run_process wait_process terminate_process
    feed_process_input run_server_command)
set(own_files open_output_file commit_output_file abandon_output_file open_temporary_beside
    put_temporary_in_place remove_temporary open_in_place write_in_place commit_appended
    open_directly remove_temporaries_on_interrupt create_new_file open_game_output open_named_file
    commit_named_files)
set(own_prints report reportf flush_standard_output sink_write write_pending_block hex_dump
    write_detail_line write_server_list write_server_entry setup_standard_streams process_startup)

# The system's, by what they do.
if(WINDOWS)
    set(system_ends ExitProcess TerminateProcess FatalExit FatalAppExitA FatalAppExitW _Exit
        quick_exit _cexit _c_exit)
    set(system_processes CreateProcessA CreateProcessW CreateProcessAsUserA CreateProcessAsUserW
        CreateProcessWithLogonW ShellExecuteA ShellExecuteW ShellExecuteExA ShellExecuteExW WinExec
        system _wsystem _popen _wpopen _spawnl _spawnle _spawnlp _spawnlpe _spawnv _spawnve
        _spawnvp _spawnvpe _execl _execle _execlp _execlpe _execv _execve _execvp _execvpe)
    set(system_files CreateFileA CreateFileW CreateFile2 MoveFileA MoveFileW MoveFileExA
        MoveFileExW DeleteFileA DeleteFileW _wfopen fopen_s _wfopen_s freopen _wfreopen _open
        _wopen _sopen _wsopen _sopen_s _wsopen_s _creat _wcreat _mktemp tmpfile rename _wrename
        remove _wremove _unlink)
    set(system_prints puts putchar _cputs WriteConsoleA WriteConsoleW)
    set(system_signals raise SetConsoleCtrlHandler SetErrorMode)
    # What the runtime and bzip2 in the DLL import too: looked for in our
    # objects.
    set(shared_ends exit _exit abort)
    set(shared_files fopen _fdopen)
    set(shared_prints printf fprintf vfprintf fputs fputc fwrite __iob_func __acrt_iob_func)
    set(shared_signals signal)
else()
    set(system_ends exit _exit _Exit quick_exit abort)
    set(system_processes system fork vfork clone execve execv execvp execvpe execl execlp execle
        fexecve posix_spawn posix_spawnp popen)
    set(system_files fopen fopen64 freopen freopen64 fdopen open open64 openat openat64 creat
        creat64 mkstemp mkstemp64 mkostemp mkostemp64 mkstemps mkostemps tmpfile tmpfile64 rename
        renameat unlink unlinkat)
    set(system_prints stdout stderr printf fprintf vprintf vfprintf puts fputs fputc putchar putc
        fwrite perror dprintf)
    set(system_signals signal sigaction raise kill killpg)
endif()

set(found)

# Our names: the demangled symbol table, defined symbols only.
execute_process(COMMAND ${NM} -C --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "${NM} -C --defined-only ${LIBRARY} failed (${result}) or found nothing")
endif()
string(REGEX MATCHALL "tarnpoll::[A-Za-z_0-9]+" names "${symbols}")
list(REMOVE_DUPLICATES names)
list(LENGTH names own_count)
foreach(kind ends processes files prints)
    foreach(name IN LISTS own_${kind})
        if("tarnpoll::${name}" IN_LIST names)
            list(APPEND found "defines tarnpoll::${name} (${kind})")
        endif()
    endforeach()
endforeach()

# The system's names: what the library imports.
if(WINDOWS)
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed (${result})")
    endif()
    # The import tables: after each "DLL Name:" line and its heading, one
    # "<vma> <hint> <name>" line a function.
    string(REGEX MATCHALL "\n\t[0-9a-f]+\t *[0-9]+ +[A-Za-z_0-9@?$]+" imports "${dump}")
    list(TRANSFORM imports REPLACE "^\n\t[0-9a-f]+\t *[0-9]+ +" "")
else()
    execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
                    OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} -D --undefined-only ${LIBRARY} failed (${result})")
    endif()
    string(REGEX MATCHALL "U [^\n@]+" imports "${dump}")
    list(TRANSFORM imports REPLACE "^U " "")
endif()
list(LENGTH imports import_count)
if(import_count EQUAL 0)
    message(FATAL_ERROR "${LIBRARY}: no imports found")
endif()
foreach(kind ends processes files prints signals)
    foreach(name IN LISTS system_${kind})
        if(name IN_LIST imports)
            list(APPEND found "imports ${name} (${kind})")
        endif()
    endforeach()
endforeach()

# On Windows, the names shared with the runtime: what our objects import.
if(WINDOWS)
    file(STRINGS ${OBJECTS_FILE} objects)
    execute_process(COMMAND ${NM} -u ${objects} OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} -u on the library's objects failed (${result})")
    endif()
    string(REGEX MATCHALL "U (__imp_)?[A-Za-z_0-9]+" object_imports "${undefined}")
    list(TRANSFORM object_imports REPLACE "^U (__imp_)?" "")
    list(REMOVE_DUPLICATES object_imports)
    list(LENGTH objects object_count)
    foreach(kind ends files prints signals)
        foreach(name IN LISTS shared_${kind})
            if(name IN_LIST object_imports)
                list(APPEND found "our objects import ${name} (${kind})")
            endif()
        endforeach()
    endforeach()
    message(STATUS "${LIBRARY}: the imports of ${object_count} objects of ours looked at")
endif()

message(STATUS "${LIBRARY}: ${own_count} names of ours, ${import_count} imports looked at")
if(found)
    list(JOIN found "\n  " lines)
    message(FATAL_ERROR "${LIBRARY} holds what a library must not:\n  ${lines}")
endif()
message(STATUS "${LIBRARY}: nothing that ends the program, starts a process, opens a file, "
               "prints or changes signals")
