# bzip2 for the Windows build. Debian has no MinGW libbz2, so the library is
# compiled here from Debian's own bzip2 source package, never kept in the
# repository. Fetching it is a step of its own before the build is
# configured (`make windows` runs scripts/fetch-bzip2-source
# build/windows/bzip2-source): configuring downloads nothing and writes
# nothing into the source tree, so a read-only checkout configures. The
# target stands for BZip2::BZip2, as find_package gives it on Linux.
set(TARNPOLL_BZIP2_SOURCE "${CMAKE_BINARY_DIR}/bzip2-source/bzip2" CACHE PATH
    "The unpacked bzip2 source package (scripts/fetch-bzip2-source DIR leaves it in DIR/bzip2)")
if(NOT EXISTS "${TARNPOLL_BZIP2_SOURCE}/bzlib.c")
    get_filename_component(tarnpoll_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    message(FATAL_ERROR "No bzip2 source in ${TARNPOLL_BZIP2_SOURCE}. Fetch it first:\n"
        "  ${tarnpoll_root}/scripts/fetch-bzip2-source ${CMAKE_BINARY_DIR}/bzip2-source\n"
        "(make windows does), or set TARNPOLL_BZIP2_SOURCE to an unpacked tree.")
endif()

enable_language(C)
set(bzip2_dir "${TARNPOLL_BZIP2_SOURCE}")
# The library alone: no command-line programs, no DLL.
add_library(tarnpoll_bzip2 STATIC
    ${bzip2_dir}/blocksort.c
    ${bzip2_dir}/huffman.c
    ${bzip2_dir}/crctable.c
    ${bzip2_dir}/randtable.c
    ${bzip2_dir}/compress.c
    ${bzip2_dir}/decompress.c
    ${bzip2_dir}/bzlib.c)
target_include_directories(tarnpoll_bzip2 SYSTEM PUBLIC $<BUILD_INTERFACE:${bzip2_dir}>)
# Without BZ_EXPORT, bzlib.h on Windows declares every function as a pointer
# to be loaded from a DLL at run time. It also includes windows.h, hence the
# two macros that keep that header from defining min, max and the rest.
target_compile_definitions(tarnpoll_bzip2 PUBLIC
    "$<BUILD_INTERFACE:BZ_EXPORT;WIN32_LEAN_AND_MEAN;NOMINMAX>")
# Upstream's code: the project's warning flags are not meant for it.
set_target_properties(tarnpoll_bzip2 PROPERTIES COMPILE_OPTIONS "-w" C_STANDARD 99)
add_library(BZip2::BZip2 ALIAS tarnpoll_bzip2)
# The zip has it beside libtarnpoll.a, which needs it (cmake/library-install.cmake):
# tarnpoll::bzip2 in the CMake package.
set_target_properties(tarnpoll_bzip2 PROPERTIES EXPORT_NAME bzip2)
