# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the files of every package
# are staged, before the packages are made: the control files of the shared
# library's package, as debhelper's dh_makeshlibs and dh_shlibdeps make them.
#
# - symbols: dpkg-gensymbols compares the names the staged libtarnpoll.so.1
#   exports with cmake/libtarnpoll1.symbols and fails on any difference, so
#   that no name comes or goes unnoticed;
# - shlibs, for the tools that read those instead: at least this release
#   (dh_makeshlibs -V);
# - Depends, from dpkg-shlibdeps on the library.
#
# CPack's own scan of the package is off for it (packaging.cmake), as it
# would add maintainer scripts that call ldconfig; the triggers file does
# that job instead.
cmake_minimum_required(VERSION 3.25)

set(package ${CPACK_TARNPOLL_LIBRARY_PACKAGE})
set(staged ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_TARNPOLL_LIBRARY_COMPONENT})
set(control ${CPACK_TARNPOLL_LIBRARY_CONTROL_DIR})
set(version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

file(GLOB_RECURSE libraries LIST_DIRECTORIES false ${staged}/*.so.*)
if(NOT libraries)
    message(FATAL_ERROR "debian-library: no shared library staged in ${staged}")
endif()
foreach(library IN LISTS libraries)
    if(NOT IS_SYMLINK ${library})
        set(real_file ${library})
    endif()
endforeach()

# -c4: any symbol added or lost is an error, as is a library of another name.
execute_process(
    COMMAND dpkg-gensymbols -p${package} -v${version} -P${staged}
            -I${CPACK_TARNPOLL_LIBRARY_SYMBOLS} -O${control}/symbols -c4
    RESULT_VARIABLE status
    OUTPUT_VARIABLE differences
    ERROR_VARIABLE differences)
if(NOT status EQUAL 0)
    message(FATAL_ERROR
            "debian-library: ${real_file} does not export the names of "
            "${CPACK_TARNPOLL_LIBRARY_SYMBOLS}:\n${differences}")
endif()

execute_process(COMMAND readelf -d ${real_file} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
if(NOT dynamic MATCHES "Library soname: \\[([^]]+)\\.so\\.([0-9]+)\\]")
    message(FATAL_ERROR "debian-library: ${real_file} has no soname of the form name.so.N")
endif()
file(WRITE ${control}/shlibs
     "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${CPACK_PACKAGE_VERSION})\n")

# dpkg-shlibdeps wants a debian/control beside it, as in a source package.
set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps-${package})
file(REMOVE_RECURSE ${scratch})
file(WRITE ${scratch}/debian/control "")
execute_process(
    COMMAND dpkg-shlibdeps -O ${real_file}
    WORKING_DIRECTORY ${scratch}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE substvars
    ERROR_VARIABLE shlibdeps_errors)
file(REMOVE_RECURSE ${scratch})
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "debian-library: dpkg-shlibdeps ${real_file} failed: ${shlibdeps_errors}")
endif()
# CPackDeb reads it after this script, in the same scope.
string(TOUPPER ${CPACK_TARNPOLL_LIBRARY_COMPONENT} component)
set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
