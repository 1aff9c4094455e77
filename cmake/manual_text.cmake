# A manual page as plain text, for the Windows zip, where there is no man:
#   cmake -DGROFF=groff -DPAGE=docs/tarnpoll.1 -DTEXT=tarnpoll.txt -P manual_text.cmake
# -P-cbou: no colours, bold, overstrikes or underlines, only the letters.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_FILE ${TEXT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff failed on ${PAGE}: ${status}")
endif()
