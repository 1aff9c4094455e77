#!/usr/bin/env zsh
# The zsh completion of tarnpoll in an interactive zsh on a pseudo-terminal
# (zsh_harness.zsh): the completion system loads _tarnpoll from the build
# tree and a tab completes the typed line. The client's own -l and -c
# listings are the reference for the lists.
#   zsh -f zsh_completion_test.zsh DIRECTORY_OF__tarnpoll TARNPOLL
emulate -L zsh
dir=${1:A}
client=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-zsh.XXXXXX")
trap 'rm -rf $work' EXIT
mkdir $work/dir && touch $work/dir/saved.kvt
extra_rc="zstyle ':completion:*' hosts master.example.org mirror.example.org"
source ${0:A:h}/zsh_harness.zsh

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

finish
