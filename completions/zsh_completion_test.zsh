#!/usr/bin/env zsh
# The zsh completion of tarnpoll in an interactive zsh on a pseudo-terminal
# (zsh/zpty): the completion system loads _tarnpoll from the build tree, a
# tab completes the typed line, and a wrapper around compadd prints every
# match that the completion adds. The client's own -l and -c listings are
# the reference for the lists. Every wait is bounded.
#   zsh -f zsh_completion_test.zsh DIRECTORY_OF__tarnpoll TARNPOLL
emulate -L zsh
setopt extendedglob
zmodload zsh/zpty || { print "FAIL: no zsh/zpty"; exit 1 }
typeset -F SECONDS

dir=${1:A}
client=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-zsh.XXXXXX")
trap 'rm -rf $work' EXIT
mkdir $work/dir && touch $work/dir/saved.kvt

cat >$work/zshrc <<EOF
fpath=($dir \$fpath)
autoload -Uz compinit && compinit -u -d $work/zcompdump
zstyle ':completion:*' hosts master.example.org mirror.example.org
zstyle ':completion:*' list-grouped false
zstyle ':completion:*' insert-tab false
# Calls that only compute (-O, -A, -D) are the completion's own business;
# the others add matches, which are printed before they are added.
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
EOF

# Reads from the session until the pattern shows up or seconds pass.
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

# The matches offered for the typed line, one a line, sorted.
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

games=(${(f)"$("$client" -l 2>/dev/null | sed -n '/^-----/,/^$/p' | sed '1d;$d' | awk '{print $NF}')"})
codes=(${(f)"$("$client" -c 2>&1 >/dev/null | sed -n '/^\[Codes\]/,$p' | sed 1d | awk 'NF {print $1}')"})
if (( $#games < 80 || $#codes < 200 )); then
    print "FAIL: no listings from $client ($#games games, $#codes codes)"
    exit 1
fi

all_options=(-n -l -s -u -f -r -o -q -x -L -c -X -C -h --help)
expect 'tarnpoll -' $all_options
expect 'tarnpoll -n ' $games
expect 'tarnpoll -n UT' UT UT2003 UT2004 UT3
expect 'tarnpoll -n UT2004,Co' CoD CoD2 CoD4 CoDUO CoDWW
expect 'tarnpoll -n Q3,' ${games:#\"\"}
expect 'tarnpoll -n SS:T' SS:TFE SS:TSE
expect 'tarnpoll -f pl' players
expect "tarnpoll -f 'players>0 coun" country
expect 'tarnpoll -f country=I' ${(M)codes:#I*}
expect 'tarnpoll -f "players>0 country=' $codes
expect 'tarnpoll -f password=' 0 1
expect 'tarnpoll -f players=' 
# zsh quotes '?' for the command line, as it must reach the program.
expect 'tarnpoll -o ' 1 2 3 4 5 6 '\?' saved.kvt
expect 'tarnpoll -x mi' mirror.example.org
expect 'tarnpoll -x master.example.org:' 
expect 'tarnpoll -X ' none

if (( failures )); then
    print "$failures of $checks zsh completion checks failed"
    exit 1
fi
print "all $checks zsh completion checks passed"
