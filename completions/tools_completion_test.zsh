#!/usr/bin/env zsh
# The zsh completion of tarnpoll-master and tarnpoll-json in an interactive
# zsh on a pseudo-terminal (zsh/zpty): the completion system loads the
# functions from the source tree, a tab completes the typed line, and a
# wrapper around compadd prints every match that the completion adds. The
# programs' own --help texts are the reference for the options. Every wait
# is bounded.
#   zsh -f tools_completion_test.zsh DIRECTORY_OF_THE_FUNCTIONS MASTER JSON
emulate -L zsh
setopt extendedglob
zmodload zsh/zpty || { print "FAIL: no zsh/zpty"; exit 1 }
typeset -F SECONDS

dir=${1:A}
master=$2
json=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-tools-zsh.XXXXXX")
trap 'rm -rf $work' EXIT
mkdir $work/dir && touch $work/dir/servers.txt $work/dir/sample.txt

cat >$work/zshrc <<RC
fpath=($dir \$fpath)
autoload -Uz compinit && compinit -u -d $work/zcompdump
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
compadd() {
    if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
        builtin compadd "\$@"
        return
    fi
    local -a __hits
    builtin compadd -A __hits "\$@"
    (( \$#__hits )) && print -rl -- "<match>"\${^__hits}
    builtin compadd "\$@"
}
__done() { print -r -- "<done>" }
comppostfuncs=(__done)
bindkey '^I' complete-word
PS1=''
cd $work/dir
print '<ready>'
RC

read_until() {
    local pattern=$1 limit=$(( SECONDS + $2 )) chunk
    buffer=
    while (( SECONDS < limit )); do
        if zpty -r -t z chunk; then
            buffer+=$chunk
            [[ $buffer == *${~pattern}* ]] && return 0
        else
            sleep 0.05
        fi
    done
    return 1
}

matches_for() {
    local typed=$1 buffer
    zpty z zsh -f -i || return 1
    zpty -w z "source $work/zshrc"
    if read_until '<ready>' 30; then
        zpty -w -n z "$typed"$'\t'
        read_until '<done>' 30
    fi
    zpty -d z
    print -rl -- ${(f)buffer//$'\r'/} | sed -n 's/^.*<match>//p' | LC_ALL=C sort -u
}

failures=0
checks=0
expect() {
    local typed=$1
    shift
    local want got
    want=$(print -rl -- "$@" | LC_ALL=C sort -u)
    got=$(matches_for "$typed")
    (( checks++ ))
    if [[ $got != $want ]]; then
        (( failures++ ))
        print -r -- "FAIL: $typed"
        print -r -- "  missing: ${(f)$(comm -23 <(print -r -- $want) <(print -r -- $got))}"
        print -r -- "  extra:   ${(f)$(comm -13 <(print -r -- $want) <(print -r -- $got))}"
    fi
}

master_options=(${(f)"$("$master" --help | grep -E '^  -' | sed -E 's/^  (-h, )?(--?[a-z-]+).*/\2/')"} -h)
if (( $#master_options < 20 )); then
    print "FAIL: no options in the --help of $master"
    exit 1
fi
expect 'tarnpoll-master -' $master_options
expect 'tarnpoll-master --max-' --max-connections --max-memory --max-open --max-per-address --max-servers
expect 'tarnpoll-master --servers ' sample.txt servers.txt
expect 'tarnpoll-master --servers=' sample.txt servers.txt
expect 'tarnpoll-master --scramble ' 0 1 2
# Given once, gone from the list; --servers may come again.
expect 'tarnpoll-master --log --servers s.txt --l' --listen
expect 'tarnpoll-master --servers s.txt --se' --servers

json_options=(${(f)"$("$json" --help | grep -E '^  -' | sed -E 's/^  (-h, )?(--?[a-z-]+).*/\2/')"} -h)
expect 'tarnpoll-json -' $json_options
expect 'tarnpoll-json ' sample.txt servers.txt
expect 'tarnpoll-json servers.txt s' sample.txt servers.txt

if (( failures )); then
    print "$failures of $checks zsh completion checks failed"
    exit 1
fi
print "all $checks zsh completion checks passed"
