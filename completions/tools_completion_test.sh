#!/usr/bin/env bash
# The bash completion of tarnpoll-master and tarnpoll-json, called as bash
# calls it (bash_harness.sh). The words are split as bash splits them
# (--servers=FILE at its '='). The programs' own --help texts are the
# reference for the options.
#   tools_completion_test.sh MASTER_COMPLETION JSON_COMPLETION MASTER JSON

master_script=$1
json_script=$2
master=$3
json=$4
# shellcheck source=bash_harness.sh
source "$(dirname "$0")/bash_harness.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-tools-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT

for script in "$master_script" "$json_script"; do
    # shellcheck source=/dev/null
    source "$script" || {
        echo "FAIL: cannot load $script"
        exit 1
    }
done

# The options of --help: NAME= for those that take a value, NAME for the
# others, and -h beside --help.
mapfile -t help_options < <("$master" --help | grep -E '^  -' |
    sed -E 's/^  (-h, )?(--?[a-z-]+)( [A-Z0-9|]+)?.*/\2\3/; s/ .*/=/')
if ((${#help_options[@]} < 20)); then
    echo "FAIL: no options in the --help of $master"
    exit 1
fi
all=$(joined "${help_options[@]}" -h)
takes_value=()
for o in "${help_options[@]}"; do [[ $o == *= ]] && takes_value+=("${o%=}"); done

expect _tarnpoll_master "$all" '' tarnpoll-master ''
expect _tarnpoll_master "$all" '-' tarnpoll-master -
expect '_tarnpoll_master' '--max-connections=|--max-memory=|--max-open=|--max-per-address=|--max-servers=' \
    --max tarnpoll-master --max
expect _tarnpoll_master '--log' --lo tarnpoll-master --lo
expect _tarnpoll_master "$all" '' tarnpoll-master --log ''
expect _tarnpoll_master '' x tarnpoll-master x

# Server files after --servers, in the next word or after its '='; the
# words after a value are options again.
mkdir "$work/dir" && touch "$work/dir/servers.txt" "$work/dir/sample.txt" && mkdir "$work/dir/lists"
cd "$work/dir" || exit 1
expect _tarnpoll_master 'lists|sample.txt|servers.txt' '' tarnpoll-master --servers ''
expect _tarnpoll_master 'sample.txt|servers.txt' s tarnpoll-master --servers s
expect _tarnpoll_master 'lists|sample.txt|servers.txt' '' tarnpoll-master --servers =
expect _tarnpoll_master 'servers.txt' se tarnpoll-master --log --servers = se
expect _tarnpoll_master "$all" '' tarnpoll-master --servers servers.txt ''
cd - >/dev/null || exit 1

# The scramble modes; nothing to offer for the other values, whatever they
# look like.
expect _tarnpoll_master '0|1|2' '' tarnpoll-master --scramble ''
expect _tarnpoll_master '2' 2 tarnpoll-master --scramble = 2
for option in "${takes_value[@]}"; do
    [[ $option == --servers || $option == --scramble ]] && continue
    expect _tarnpoll_master '' '' tarnpoll-master "$option" ''
    expect _tarnpoll_master '' '-' tarnpoll-master "$option" -
done

# tarnpoll-json: its options (and - for standard input), then files; after
# -- files only, whatever they look like.
mapfile -t json_options < <("$json" --help | grep -E '^  -' | sed -E 's/^  (-h, )?(--?[a-z-]+).*/\2/')
json_all=$(joined "${json_options[@]}" -h -- -)
expect _tarnpoll_json "$json_all" - tarnpoll-json -
expect _tarnpoll_json '--version' --v tarnpoll-json --v
cd "$work/dir" || exit 1
touch -- -odd.txt
expect _tarnpoll_json '-odd.txt|lists|sample.txt|servers.txt' '' tarnpoll-json ''
expect _tarnpoll_json 'sample.txt|servers.txt' s tarnpoll-json servers.txt s
expect _tarnpoll_json '-odd.txt' -o tarnpoll-json -- -o
cd - >/dev/null || exit 1

finish
