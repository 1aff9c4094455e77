# The documentation of the Windows folder, as text files with CR LF line
# ends that any Windows editor shows as they are: the manual page rendered
# by groff, the README and the licence.
#
#   cmake -DSOURCE_DIR=<repository> -DOUTPUT_DIR=<folder> -P windows-docs.cmake
find_program(GROFF groff REQUIRED)

function(write_windows_text name text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${OUTPUT_DIR}/${name} "${text}")
endfunction()

# Plain characters only: no escape sequences, no overstriking for bold.
execute_process(
    COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${SOURCE_DIR}/docs/tarnpoll.1
    OUTPUT_VARIABLE manual RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "groff could not render docs/tarnpoll.1 (${result})")
endif()
file(MAKE_DIRECTORY ${OUTPUT_DIR})
write_windows_text(tarnpoll.txt "${manual}")
file(READ ${SOURCE_DIR}/README.md readme)
write_windows_text(README.txt "${readme}")
if(EXISTS ${SOURCE_DIR}/LICENSE)
    file(READ ${SOURCE_DIR}/LICENSE licence)
    write_windows_text(LICENSE.txt "${licence}")
endif()
