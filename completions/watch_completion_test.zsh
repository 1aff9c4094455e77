#!/usr/bin/env zsh
# The zsh completion of tarnpoll-watch and tarnpoll-diff in an interactive
# zsh on a pseudo-terminal (zsh_harness.zsh): the completion system loads
# the functions from the build tree and a tab completes the typed line. The
# programs' own --help texts are the reference for the options, the
# client's -l and -c for the game names and country codes.
#   zsh -f watch_completion_test.zsh DIRECTORY_OF_THE_FUNCTIONS WATCH DIFF TARNPOLL
emulate -L zsh
dir=${1:A}
watch=$2
diff=$3
client=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-watch-zsh.XXXXXX")
trap 'rm -rf $work' EXIT
mkdir $work/dir && touch $work/dir/old.txt $work/dir/new.txt $work/dir/watch.conf
extra_rc="zstyle ':completion:*' hosts master.example.org mirror.example.org"
source ${0:A:h}/zsh_harness.zsh

games=(${(f)"$("$client" -l 2>/dev/null | sed -n '/^-----/,/^$/p' | sed '1d;$d' | awk '{print $NF}')"})
games=(${games:#\"\"})
codes=(${(f)"$("$client" -c 2>&1 >/dev/null | sed -n '/^\[Codes\]/,$p' | sed 1d | awk 'NF {print $1}')"})
watch_options=(${(f)"$("$watch" --help | sed -n -E 's/^  (-h, )?(--[a-z-]+).*/\2/p')"})
diff_options=(${(f)"$("$diff" --help | sed -n -E 's/^  (-h, )?(--[a-z-]+).*/\2/p')"})
if (( $#games < 80 || $#codes < 200 || $#watch_options < 20 || $#diff_options < 5 )); then
    print "FAIL: no listings from the programs ($#games games, $#codes codes)"
    exit 1
fi

expect 'tarnpoll-watch ' record serve status
expect 'tarnpoll-watch -' -h --help --version
expect 'tarnpoll-watch record --' ${watch_options:#--version}
expect 'tarnpoll-watch serve --' --db --config --help --listen --max-connections \
    --max-connections-per-address --allowed-hosts --rate-limit --access-log --access-log-format \
    --embed-ancestors --every
expect 'tarnpoll-watch status --' --db --config --help
# Given once, gone from the list; --master may come again.
expect 'tarnpoll-watch record --once --gam' --games
expect 'tarnpoll-watch record --master a --master b --ma' --master --master-mode --max-connections \
    --max-connections-per-address
expect 'tarnpoll-watch record --games ' $games all
expect 'tarnpoll-watch record --games=UT2004,Co' CoD CoD2 CoD4 CoDUO CoDWW
expect 'tarnpoll-watch record --games SS:T' SS:TFE SS:TSE
expect 'tarnpoll-watch record --filter country=I' ${(M)codes:#I*}
expect 'tarnpoll-watch record --filter "players>0 pass' password
expect 'tarnpoll-watch record --master mi' mirror.example.org
expect 'tarnpoll-watch record --db ' new.txt old.txt watch.conf
expect 'tarnpoll-watch serve --config=w' watch.conf
expect 'tarnpoll-watch record --every '

expect 'tarnpoll-diff --' $diff_options
expect 'tarnpoll-diff --game ' $games
expect 'tarnpoll-diff --game SS:T' SS:TFE SS:TSE
expect 'tarnpoll-diff --time ' 
expect 'tarnpoll-diff ' new.txt old.txt watch.conf
expect 'tarnpoll-diff old.txt n' new.txt

finish
