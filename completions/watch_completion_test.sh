#!/usr/bin/env bash
# The bash completion of tarnpoll-watch and tarnpoll-diff, called as bash
# calls it (bash_harness.sh), with the words split as bash splits them (at
# '=' and ':' among others). The programs' own --help texts are the
# reference for the options, the client's -l and -c for the game names and
# country codes.
#   watch_completion_test.sh WATCH_COMPLETION DIFF_COMPLETION WATCH DIFF TARNPOLL
watch_script=$1
diff_script=$2
watch=$3
diff=$4
client=$5
# shellcheck source=bash_harness.sh
source "$(dirname "$0")/bash_harness.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-watch-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
for script in "$watch_script" "$diff_script"; do
    # shellcheck source=/dev/null
    source "$script" || {
        echo "FAIL: cannot load $script"
        exit 1
    }
done
printf '127.0.0.1 master.example.org\n127.0.0.1 mirror.example.org\n' >"$work/hosts"
export HOSTFILE=$work/hosts
mkdir "$work/dir" && touch "$work/dir/old.txt" "$work/dir/new.txt" "$work/dir/watch.conf" \
    "$work/dir/-odd.txt"
cd "$work/dir" || exit 1

mapfile -t games < <("$client" -l 2>/dev/null | sed -n '/^-----/,/^$/p' | sed '1d;$d' | awk '{print $NF}')
mapfile -t codes < <("$client" -c 2>&1 >/dev/null | sed -n '/^\[Codes\]/,$p' | sed 1d | awk 'NF {print $1}')
# The catalogue's "" is no game to record.
named_games=()
for g in "${games[@]}"; do [[ $g == '""' ]] || named_games+=("$g"); done
# The options of --help, and those of them that take a value (an argument
# in capitals after the name).
mapfile -t watch_options < <("$watch" --help | sed -n -E 's/^  (-h, )?(--[a-z-]+).*/\2/p')
mapfile -t watch_valued < <("$watch" --help | sed -n -E 's/^  (--[a-z-]+) [A-Z].*/\1/p')
mapfile -t diff_options < <("$diff" --help | sed -n -E 's/^  (-h, )?(--[a-z-]+).*/\2/p')
if ((${#named_games[@]} < 80 || ${#codes[@]} < 200 || ${#watch_options[@]} < 20 ||
    ${#watch_valued[@]} < 15 || ${#diff_options[@]} < 5)); then
    echo "FAIL: no listings from the programs (${#named_games[@]} games, ${#codes[@]} codes," \
        "${#watch_options[@]} and ${#diff_options[@]} options)"
    exit 1
fi
record_options=()
for o in "${watch_options[@]}"; do [[ $o == --version ]] || record_options+=("$o"); done
record_options=$(joined "${record_options[@]}" -h)
w=_tarnpoll_watch

# The commands, and the options of each.
expect $w 'record|serve|status|-h|--help|--version' '' tarnpoll-watch ''
expect $w 'serve|status' s tarnpoll-watch s
expect $w "$record_options" - tarnpoll-watch record -
expect $w "$record_options" '' tarnpoll-watch record --once ''
expect $w '--db|--listen|--max-connections|--max-connections-per-address|--allowed-hosts|--rate-limit|--access-log|--access-log-format|--embed-ancestors|--every|--config|-h|--help' - tarnpoll-watch serve -
expect $w '--db|--config|--help' -- tarnpoll-watch status --
expect $w 'common|json' '' tarnpoll-watch serve --access-log-format ''
expect $w '' x tarnpoll-watch record x

# Game names after --games, in the next word or after '=', after a comma
# too, whatever the letter case; all only as the whole value.
expect $w "$(joined "${named_games[@]}" all)" '' tarnpoll-watch record --games ''
expect $w "$(joined "${named_games[@]}" all)" '' tarnpoll-watch record --games =
expect $w 'UT|UT2003|UT2004|UT3' ut tarnpoll-watch record --games = ut
expect $w 'Q3,CoD|Q3,CoD2|Q3,CoD4|Q3,CoDUO|Q3,CoDWW' Q3,Co tarnpoll-watch record --games Q3,Co
expect $w 'TFE|TSE' T tarnpoll-watch record --games SS : T
expect $w 'TFE|TSE' T tarnpoll-watch record --games = SS : T
expect $w "$(printf 'Q3,%s|' "${named_games[@]}")" Q3, tarnpoll-watch record --games Q3,

# The client's filters after --filter, its pieces glued again.
expect $w players pl tarnpoll-watch record --filter pl
expect $w players pl tarnpoll-watch record --filter = pl
expect $w "$(printf '%s\n' "${codes[@]}" | grep '^I' | paste -sd '|' -)" I \
    tarnpoll-watch record --filter country = I
expect $w '0|1' '' tarnpoll-watch record --filter password =
# A value with break characters in it ends; the next word is an option.
expect $w '--once|--on-event' --o tarnpoll-watch record --filter players '>' 0 --o
expect $w '--quiet' --q tarnpoll-watch record --games SS : TFE --q

# Hosts after --master, files after --db, --events, --config and
# --access-log, and
# nothing after the other options that take a value, whatever is typed.
expect $w 'mirror.example.org' mi tarnpoll-watch record --master mi
expect $w '' '' tarnpoll-watch record --master master.example.org :
expect $w '-odd.txt|new.txt|old.txt|watch.conf' '' tarnpoll-watch record --db ''
expect $w 'watch.conf' w tarnpoll-watch serve --config = w
expect $w 'new.txt' n tarnpoll-watch record --events n
expect $w 'old.txt' o tarnpoll-watch serve --access-log o
for option in "${watch_valued[@]}"; do
    case $option in
        --games | --filter | --master | --db | --events | --config | --access-log | --access-log-format)
            continue
            ;;
    esac
    expect $w '' '' tarnpoll-watch record "$option" ''
    expect $w '' - tarnpoll-watch record "$option" -
done

# tarnpoll-diff: its options, one game name after --game, nothing after a
# number, and the two lists; after --, files only.
d=_tarnpoll_diff
expect $d "$(joined "${diff_options[@]}" -h --)" - tarnpoll-diff -
expect $d "$(joined "${named_games[@]}")" '' tarnpoll-diff --game ''
expect $d 'TFE|TSE' T tarnpoll-diff --game SS : T
expect $d '' UT2004, tarnpoll-diff --game UT2004,
expect $d '' '' tarnpoll-diff --time ''
expect $d '' - tarnpoll-diff --players-above -
expect $d '-odd.txt|new.txt|old.txt|watch.conf' '' tarnpoll-diff ''
expect $d 'old.txt' o tarnpoll-diff --game SS : TFE o
expect $d 'new.txt' n tarnpoll-diff --time 0 old.txt n
expect $d '-odd.txt' -o tarnpoll-diff -- -o

finish
