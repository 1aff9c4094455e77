# A manual page as plain text, for the Windows zip, where there is no man:
#   cmake -DGROFF=groff -DPAGE=docs/tarnpoll.1 -DTEXT=tarnpoll.txt -P manual_text.cmake
# The page names the files of the Debian packages; the text names them where
# the zip has them (the sample list in its examples folder), and its lines
# end in CR LF, as Windows' editors expect.
cmake_minimum_required(VERSION 3.25)
file(READ ${PAGE} page)
# \e is roff's backslash.
string(REGEX REPLACE "/usr/share/doc/tarnpoll(\\\\?-master)?/examples/servers\\.txt"
       "examples\\\\eservers.txt" page "${page}")
string(FIND "${page}" "/usr/share" linux_path)
if(NOT linux_path LESS 0)
    message(FATAL_ERROR "${PAGE} names a path under /usr/share that the zip does not have")
endif()
set(windows_page ${TEXT}.roff)
file(WRITE ${windows_page} "${page}")

# -P-cbou: no colours, bold, overstrikes or underlines, only the letters.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${windows_page}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
file(REMOVE ${windows_page})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff failed on ${PAGE}: ${status}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
