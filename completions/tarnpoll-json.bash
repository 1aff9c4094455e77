# bash completion for tarnpoll-json                         -*- shell-script -*-
#
# Completes the options and, as the files to read, file names (and -, for
# standard input); after --, file names only.

_tarnpoll_json() {
    local cur=$2 i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
        fi
    done
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help --version -- -' -- "$cur"))
        return 0
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
}

complete -F _tarnpoll_json tarnpoll-json
