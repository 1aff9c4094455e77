# bzip2 for the Windows build. Debian has no MinGW libbz2, so the library is
# compiled here from Debian's own bzip2 source package, fetched when the
# build is configured (scripts/fetch-bzip2-source) and never kept in the
# repository. The target stands for BZip2::BZip2, as find_package gives it on
# Linux.
get_filename_component(tarnpoll_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(TARNPOLL_BZIP2_CACHE "${tarnpoll_root}/build/bzip2-source"
    CACHE PATH "Where Debian's bzip2 source package is fetched and unpacked")

execute_process(
    COMMAND "${tarnpoll_root}/scripts/fetch-bzip2-source" "${TARNPOLL_BZIP2_CACHE}"
    RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch Debian's bzip2 source package (${fetch_result})")
endif()

enable_language(C)
set(bzip2_dir "${TARNPOLL_BZIP2_CACHE}/bzip2")
# The library alone: no command-line programs, no DLL.
add_library(tarnpoll_bzip2 STATIC
    ${bzip2_dir}/blocksort.c
    ${bzip2_dir}/huffman.c
    ${bzip2_dir}/crctable.c
    ${bzip2_dir}/randtable.c
    ${bzip2_dir}/compress.c
    ${bzip2_dir}/decompress.c
    ${bzip2_dir}/bzlib.c)
target_include_directories(tarnpoll_bzip2 SYSTEM PUBLIC ${bzip2_dir})
# Without BZ_EXPORT, bzlib.h on Windows declares every function as a pointer
# to be loaded from a DLL at run time. It also includes windows.h, hence the
# two macros that keep that header from defining min, max and the rest.
target_compile_definitions(tarnpoll_bzip2 PUBLIC BZ_EXPORT WIN32_LEAN_AND_MEAN NOMINMAX)
# Upstream's code: the project's warning flags are not meant for it.
set_target_properties(tarnpoll_bzip2 PROPERTIES COMPILE_OPTIONS "-w" C_STANDARD 99)
add_library(BZip2::BZip2 ALIAS tarnpoll_bzip2)
