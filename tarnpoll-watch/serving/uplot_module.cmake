# uPlot's minified build (a script that sets the variable uPlot) as a
# JavaScript module: the same bytes and one line that exports it, so that
# the pages import the 22 KB (gzipped) file rather than the 42 KB of the
# package's unminified module.
#   cmake -DIN=uPlot.iife.min.js -DOUT=uPlot.min.js -P uplot_module.cmake
file(READ ${IN} text)
file(WRITE ${OUT} "${text}\nexport default uPlot;\n")
