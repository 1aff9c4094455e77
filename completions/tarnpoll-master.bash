# bash completion for tarnpoll-master                       -*- shell-script -*-
#
# Completes the options, file names after --servers, the scramble modes
# after --scramble, and nothing after the other options that take a value
# (a number, an address, a name). A value comes in the next word or after
# '=' in the same word (--servers=FILE).

__tarnpoll_master_options=(
    --listen= --port= --servers= --max-servers= --generate= --game=
    --compress-above= --scramble= --close-after= --delay-ms= --piece-size=
    --max-connections= --max-open= --max-per-address= --max-memory= --workers=
    --first-byte-wait= --request-wait= --idle-wait= --reply-wait=
    --min-reply-rate= --new-connection-grace=
    --log --strict --version -h --help
)

_tarnpoll_master() {
    local cur=$2 prev=$3 option=
    local -a words=("${COMP_WORDS[@]}")
    local cword=$COMP_CWORD
    COMPREPLY=()

    # bash splits --servers=FILE at the '=': the option is the word before
    # it, and when the cursor stands right after the '=', the '=' itself is
    # the current word.
    if [[ $cur == = ]]; then
        option=${words[cword - 1]} cur=
    elif [[ $prev == = ]] && ((cword >= 2)); then
        option=${words[cword - 2]}
    elif [[ $prev == --* && " ${__tarnpoll_master_options[*]} " == *" $prev= "* ]]; then
        option=$prev
    fi

    case $option in
        --servers)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --scramble)
            COMPREPLY=($(compgen -W '0 1 2' -- "$cur"))
            return 0
            ;;
        --*) return 0 ;;
    esac

    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${__tarnpoll_master_options[*]}" -- "$cur"))
        # An option that takes a value goes on after its '=', not a space.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _tarnpoll_master tarnpoll-master
