# tarnpoll-<version>-win64.zip: the install folder of the Windows build
# (cmake/windows-install.cmake), stripped, inside a folder of the same name.
# `cmake --build --preset windows --target windows_zip` (or `make package`)
# leaves it in the build tree.
set(TARNPOLL_WINDOWS_ZIP_NAME tarnpoll-${PROJECT_VERSION}-win64)
set(TARNPOLL_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${TARNPOLL_WINDOWS_ZIP_NAME}.zip)
set(zip_stage ${CMAKE_BINARY_DIR}/zip-stage)
add_custom_target(windows_zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage} ${TARNPOLL_WINDOWS_ZIP}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR}
            --prefix ${zip_stage}/${TARNPOLL_WINDOWS_ZIP_NAME} --strip
    COMMAND ${CMAKE_COMMAND} -E chdir ${zip_stage}
            ${CMAKE_COMMAND} -E tar cf ${TARNPOLL_WINDOWS_ZIP} --format=zip ${TARNPOLL_WINDOWS_ZIP_NAME}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
    DEPENDS tarnpoll windows_docs
    COMMENT "Packing ${TARNPOLL_WINDOWS_ZIP_NAME}.zip"
    VERBATIM)
