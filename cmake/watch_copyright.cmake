# The copyright file of the tarnpoll-watch package: the project's, and a
# paragraph for the chart library built into the program (uPlot, from its
# npm package), its terms read from the package's LICENSE:
#   cmake -DBASE=copyright -DLICENSE=node_modules/uplot/LICENSE -DOUTPUT=out -P watch_copyright.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${BASE} base)
file(READ ${LICENSE} licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" found "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" terms_start)
if(NOT found OR terms_start LESS 0)
    message(FATAL_ERROR "${LICENSE}: no copyright line or not the MIT terms")
endif()
string(SUBSTRING "${licence}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
string(STRIP "${base}" base)
file(WRITE ${OUTPUT}.new
     "${base}\n"
     "\n"
     "Files: node_modules/uplot/*\n"
     "Copyright: ${holder}\n"
     "Comment: uPlot, the chart library of the pages that tarnpoll-watch serve\n"
     " shows, from the npm package uplot; built into /usr/bin/tarnpoll-watch.\n"
     "License: Expat\n"
     " ${terms}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
