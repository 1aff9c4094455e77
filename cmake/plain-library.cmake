# libtarnpoll of a plain build (no sanitizer, no fuzzer instrumentation) of
# the same sources, for the programs that load the library and have no
# sanitizer runtime: node (the Node.js addon links libtarnpoll.a) and
# python3 (the Python module's tests load libtarnpoll.so.1). One build for
# both, in plain-library/ under this build: the library alone, rebuilt
# whenever the sources change. Sets TARNPOLL_PLAIN_LIBRARY_DIR in the scope
# that includes it; the target tarnpoll_plain_library is made by the first.
include(ExternalProject)

set(TARNPOLL_PLAIN_LIBRARY_DIR ${CMAKE_BINARY_DIR}/plain-library)
if(TARGET tarnpoll_plain_library)
    return()
endif()
ExternalProject_Add(tarnpoll_plain_library
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${TARNPOLL_PLAIN_LIBRARY_DIR}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        -DTARNPOLL_SANITIZE=OFF
        -DTARNPOLL_LIBRARY_ONLY=ON
        -DTARNPOLL_BUILD_TESTS=OFF
        -DTARNPOLL_WERROR=${TARNPOLL_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${TARNPOLL_PLAIN_LIBRARY_DIR}
                  --target tarnpoll_static tarnpoll_shared
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${TARNPOLL_PLAIN_LIBRARY_DIR}/src/libtarnpoll.a
                     ${TARNPOLL_PLAIN_LIBRARY_DIR}/src/libtarnpoll.so.1)
