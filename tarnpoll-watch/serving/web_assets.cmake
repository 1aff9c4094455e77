# The pages' files, built into the program (serving/web_assets.h). The
# chart library comes from the npm registry, as package-lock.json pins it
# (name, version and checksum), installed without running any of its
# scripts; its minified build is served, made a JavaScript module by one
# line (uplot_module.cmake). The same install brings axe-core, which only
# the browser tests use (TARNPOLL_AXE_CORE), never served. Included by
# tarnpoll-watch/CMakeLists.txt; sets watch_web_assets_source, the
# generated file for the serving room.
find_program(TARNPOLL_NPM npm)
if(NOT TARNPOLL_NPM)
    message(FATAL_ERROR "tarnpoll-watch's pages need npm for their chart library "
                        "(scripts/ensure-deps installs it)")
endif()
set(web_source ${CMAKE_CURRENT_LIST_DIR}/web)
set(web_deps ${CMAKE_CURRENT_BINARY_DIR}/web-deps)
set(uplot ${web_deps}/node_modules/uplot)
set(TARNPOLL_UPLOT_LICENSE ${uplot}/LICENSE CACHE INTERNAL "the chart library's licence")
set(TARNPOLL_AXE_CORE ${web_deps}/node_modules/axe-core/axe.min.js CACHE INTERNAL
    "the accessibility checker of the browser tests")
set(uplot_files ${uplot}/dist/uPlot.iife.min.js ${uplot}/dist/uPlot.min.css ${uplot}/LICENSE
    ${uplot}/package.json ${TARNPOLL_AXE_CORE})
add_custom_command(
    OUTPUT ${uplot_files}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${web_deps}
    COMMAND ${CMAKE_COMMAND} -E copy ${web_source}/package.json ${web_source}/package-lock.json
            ${web_deps}
    COMMAND ${TARNPOLL_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    # The package's files carry the times of its tarball, long past.
    COMMAND ${CMAKE_COMMAND} -E touch ${uplot_files}
    WORKING_DIRECTORY ${web_deps}
    DEPENDS ${web_source}/package.json ${web_source}/package-lock.json
    COMMENT "npm ci: the chart library of tarnpoll-watch's pages"
    VERBATIM)
set(uplot_module ${CMAKE_CURRENT_BINARY_DIR}/web-module/uPlot.min.js)
add_custom_command(
    OUTPUT ${uplot_module}
    COMMAND ${CMAKE_COMMAND} -DIN=${uplot}/dist/uPlot.iife.min.js -DOUT=${uplot_module}
            -P ${CMAKE_CURRENT_LIST_DIR}/uplot_module.cmake
    DEPENDS ${uplot}/dist/uPlot.iife.min.js ${CMAKE_CURRENT_LIST_DIR}/uplot_module.cmake
    COMMENT "uPlot's minified build as a JavaScript module"
    VERBATIM)
# For the package's copyright file, made in another folder, and the tests.
add_custom_target(watch_web_deps DEPENDS ${uplot_files} ${uplot_module})

# URL path, kind (cmake/embed_files.cmake names the content types) and file
# of everything the program serves.
set(web_manifest_entries
    "/|html|${web_source}/index.html"
    "/assets/style.css|css|${web_source}/style.css"
    "/assets/card.css|css|${web_source}/card.css"
    "/assets/icon.svg|svg|${web_source}/icon.svg"
    "/assets/app.js|js|${web_source}/app.js"
    "/assets/api.js|js|${web_source}/api.js"
    "/assets/chart.js|js|${web_source}/chart.js"
    "/assets/dom.js|js|${web_source}/dom.js"
    "/assets/overview.js|js|${web_source}/overview.js"
    "/assets/game.js|js|${web_source}/game.js"
    "/assets/server.js|js|${web_source}/server.js"
    "/assets/live.js|js|${web_source}/live.js"
    "/assets/tracker.js|js|${web_source}/tracker.js"
    "/assets/compare.js|js|${web_source}/compare.js"
    "/assets/uPlot.min.js|js|${uplot_module}"
    "/assets/uPlot.min.css|css|${uplot}/dist/uPlot.min.css"
    "/assets/uPlot-LICENSE.txt|text|${uplot}/LICENSE")
set(web_manifest ${CMAKE_CURRENT_BINARY_DIR}/web-assets.txt)
set(manifest_text "")
set(web_inputs "")
foreach(entry IN LISTS web_manifest_entries)
    string(APPEND manifest_text "${entry}\n")
    string(REGEX REPLACE "^.*[|]" "" file "${entry}")
    list(APPEND web_inputs ${file})
endforeach()
file(CONFIGURE OUTPUT ${web_manifest} CONTENT "${manifest_text}")
set(watch_web_assets_source ${CMAKE_CURRENT_BINARY_DIR}/web_assets.cpp)
add_custom_command(
    OUTPUT ${watch_web_assets_source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${watch_web_assets_source} -DMANIFEST=${web_manifest}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${web_inputs} ${web_manifest} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Building tarnpoll-watch's pages into the program"
    VERBATIM)
