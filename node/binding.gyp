# The addon, built by node-gyp on libtarnpoll.a. scripts/install.js (npm
# install) and the project's CMake build (node/CMakeLists.txt) give the
# library and its headers:
#   tarnpoll_library          the static library libtarnpoll.a
#   tarnpoll_include          the folder of tarnpoll/tarnpoll.h
#   tarnpoll_version_include  the folder of the generated tarnpoll/tarnpoll_version.h
#   tarnpoll_werror           1: warnings are errors
{
  "variables": {
    "tarnpoll_library%": "",
    "tarnpoll_include%": "",
    "tarnpoll_version_include%": "",
    "tarnpoll_werror%": "0",
  },
  "targets": [
    {
      "target_name": "tarnpoll",
      "sources": [
        "src/addon.cpp",
        "src/catalogues.cpp",
        "src/columns.cpp",
        "src/environment.cpp",
        "src/session.cpp",
      ],
      "include_dirs": [
        "<(tarnpoll_include)",
        "<(tarnpoll_version_include)",
      ],
      "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS", "TARNPOLL_STATIC"],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17"],
      # node-addon-api as a system header: its own warnings are not ours.
      "cflags_cc": [
        "-std=c++17", "-fexceptions", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-Wall", "-Wextra", "-Wshadow",
        "-isystem", "<!(node -p \"require('path').resolve(require('node-addon-api').include_dir)\")",
      ],
      "conditions": [
        ["tarnpoll_werror == 1", {"cflags_cc": ["-Werror"]}],
      ],
      "libraries": ["<(tarnpoll_library)", "-lbz2", "-pthread"],
    }
  ]
}
