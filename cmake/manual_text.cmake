# A manual page as plain text, for the Windows zip, where there is no man:
#   cmake -DGROFF=groff -DPAGE=docs/tarnpoll.1 -DTEXT=tarnpoll.txt
#         [-DFILES_SECTION=windows-files.roff] -P manual_text.cmake
# The page names the files of the Debian packages; the text names them where
# the zip has them (the sample list and the library's examples in its
# examples folder; FILES_SECTION, roff text, stands for the page's FILES
# section), and its lines end in CR LF, as Windows' editors expect.
cmake_minimum_required(VERSION 3.25)
file(READ ${PAGE} page)
# \e is roff's backslash.
string(REGEX REPLACE "/usr/share/doc/tarnpoll(\\\\?-master)?/examples/servers\\.txt"
       "examples\\\\eservers.txt" page "${page}")
string(REGEX REPLACE "/usr/share/doc/libtarnpoll\\\\?-dev/examples/" "examples\\\\e" page "${page}")
string(REGEX REPLACE "/usr/share/doc/libtarnpoll\\\\?-dev/examples" "examples" page "${page}")
if(FILES_SECTION)
    file(READ ${FILES_SECTION} files_section)
    string(FIND "${page}" "\n.SH FILES\n" files_start)
    if(files_start LESS 0)
        message(FATAL_ERROR "${PAGE} has no FILES section to replace")
    endif()
    string(SUBSTRING "${page}" 0 ${files_start} before)
    math(EXPR after_start "${files_start} + 1")
    string(SUBSTRING "${page}" ${after_start} -1 after)
    string(FIND "${after}" "\n.SH " next_section)
    if(next_section LESS 0)
        set(after "")
    else()
        string(SUBSTRING "${after}" ${next_section} -1 after)
    endif()
    set(page "${before}\n${files_section}${after}")
endif()
string(REGEX MATCH "/(usr|etc|var|lib)/[^ \n]*" linux_path "${page}")
if(linux_path)
    message(FATAL_ERROR "${PAGE} names a path that the zip does not have: ${linux_path}")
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
