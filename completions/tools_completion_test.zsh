#!/usr/bin/env zsh
# The zsh completion of tarnpoll-master and tarnpoll-json in an interactive
# zsh on a pseudo-terminal (zsh_harness.zsh): the completion system loads
# the functions from the source tree and a tab completes the typed line.
# The programs' own --help texts are the reference for the options.
#   zsh -f tools_completion_test.zsh DIRECTORY_OF_THE_FUNCTIONS MASTER JSON
emulate -L zsh
dir=${1:A}
master=$2
json=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-tools-zsh.XXXXXX")
trap 'rm -rf $work' EXIT
mkdir $work/dir && touch $work/dir/servers.txt $work/dir/sample.txt
source ${0:A:h}/zsh_harness.zsh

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

finish
