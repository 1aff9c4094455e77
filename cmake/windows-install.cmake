# What `cmake --install` of the Windows build puts into its folder, ready to
# be zipped: tarnpoll.exe and, beside it, the manual, the README and the
# licence as Windows text files (cmake/windows-docs.cmake).
set(windows_docs ${CMAKE_BINARY_DIR}/windows-docs)
set(windows_doc_inputs ${CMAKE_SOURCE_DIR}/docs/tarnpoll.1 ${CMAKE_SOURCE_DIR}/README.md)
if(EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
    list(APPEND windows_doc_inputs ${CMAKE_SOURCE_DIR}/LICENSE)
endif()
add_custom_command(
    OUTPUT ${windows_docs}/tarnpoll.txt ${windows_docs}/README.txt
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT_DIR=${windows_docs}
            -P ${CMAKE_CURRENT_LIST_DIR}/windows-docs.cmake
    DEPENDS ${windows_doc_inputs} ${CMAKE_CURRENT_LIST_DIR}/windows-docs.cmake
    COMMENT "Windows text files of the manual, the README and the licence")
add_custom_target(windows_docs ALL DEPENDS ${windows_docs}/tarnpoll.txt ${windows_docs}/README.txt)

install(TARGETS tarnpoll RUNTIME DESTINATION .)
install(DIRECTORY ${windows_docs}/ DESTINATION .)

include(${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake)
