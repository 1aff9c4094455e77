# Include roots that hold only what a room may see. A room's target compiles
# against a folder of symbolic links under the build tree, one per folder it
# may include from (its own and the rooms below it), so an include of a room
# above it, or beside it but not below, does not build. src/ builds its
# layers with it; each product builds its rooms with it.
#
#   tarnpoll_include_root(TARGET target NAME root-name SOURCE source-root
#                         FOLDERS folder...)
#
# The links are made under build/include-roots/ROOT-NAME, each FOLDER a path
# below SOURCE (it may hold a slash: "record" or "serve/web"); an include
# then names the folder as its first part ("record/cycle.h").
function(tarnpoll_include_root)
    cmake_parse_arguments(PARSE_ARGV 0 ROOT "" "TARGET;NAME;SOURCE" "FOLDERS")
    set(root ${CMAKE_BINARY_DIR}/include-roots/${ROOT_NAME})
    # A link a room may no longer see (the rooms below it changed) goes: a
    # build tree configured before would otherwise still find through it.
    # Symbolic links are listed, never followed.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
    foreach(entry IN LISTS entries)
        if(IS_SYMLINK ${root}/${entry} AND NOT entry IN_LIST ROOT_FOLDERS)
            file(REMOVE ${root}/${entry})
        endif()
    endforeach()
    foreach(folder IN LISTS ROOT_FOLDERS)
        get_filename_component(parent ${root}/${folder} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        if(NOT IS_SYMLINK ${root}/${folder})
            file(CREATE_LINK ${ROOT_SOURCE}/${folder} ${root}/${folder} SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${ROOT_TARGET} PRIVATE ${root})
endfunction()
