# Fails unless the Windows executable EXE imports system DLLs only, so that
# it runs on a bare Windows without a MinGW runtime beside it.
#
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE=tarnpoll.exe -P import-check.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed (${result})")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
    message(FATAL_ERROR "${EXE}: no imports found")
endif()
set(allowed "^(KERNEL32|MSVCRT|UCRTBASE|API-MS-WIN-CRT-[A-Z0-9-]+|WS2_32|WSOCK32)\\.DLL$")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOUPPER "${dll}" upper)
    if(NOT upper MATCHES "${allowed}")
        message(FATAL_ERROR "${EXE} imports ${dll}, which is not a system DLL")
    endif()
    message(STATUS "imports ${dll}")
endforeach()
