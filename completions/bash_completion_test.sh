#!/usr/bin/env bash
# The bash completion of tarnpoll, called as bash calls it: COMP_WORDS and
# COMP_CWORD set, the function given the command, the word being completed
# and the word before it; COMPREPLY compared. The words are split the way
# bash splits them (at ':' '=' '<' '>' among others, a quoted word kept
# whole with its quote), as a real bash does on a terminal.
#   bash_completion_test.sh COMPLETION_SCRIPT TARNPOLL
# The client's own -l and -c listings are the reference for the lists.
set -u

script=$1
client=$2
failures=0
checks=0

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$script" || {
    echo "FAIL: cannot load $script"
    exit 1
}

# Sorted and joined with '|', so that values with spaces stay readable.
joined() {
    printf '%s\n' "$@" | LC_ALL=C sort | paste -sd '|' -
}

# expect EXPECTED CUR WORD... : the last WORD is the one being completed
# (for bash, the text after a break character is CUR, and the break itself
# is the last word when CUR is empty).
expect() {
    local expected=$1 cur=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tarnpoll tarnpoll "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(joined "${COMPREPLY[@]}")
    checks=$((checks + 1))
    if [[ $got != "$(printf '%s' "$expected" | tr '|' '\n' | LC_ALL=C sort | paste -sd '|' -)" ]]; then
        failures=$((failures + 1))
        printf 'FAIL: %s [cur=%s]\n  expected: %s\n  got:      %s\n' "$*" "$cur" "$expected" "$got"
    fi
}

# The client's listings: game names after the dashes of -l, country codes
# after the header of -c.
mapfile -t games < <("$client" -l 2>/dev/null | sed -n '/^-----/,/^$/p' | sed '1d;$d' | awk '{print $NF}')
mapfile -t codes < <("$client" -c 2>&1 >/dev/null | sed -n '/^\[Codes\]/,$p' | sed 1d | awk 'NF {print $1}')
if ((${#games[@]} < 80 || ${#codes[@]} < 200)); then
    echo "FAIL: no listings from $client (${#games[@]} games, ${#codes[@]} codes)"
    exit 1
fi
all_games=$(joined "${games[@]}")
games_after_comma=()
for g in "${games[@]}"; do [[ $g != '""' ]] && games_after_comma+=("Q3,$g"); done
i_codes=()
for c in "${codes[@]}"; do [[ $c == I* ]] && i_codes+=("$c"); done
keys='mod|map|mapname|country|version|players|slots|freeslots|free_slots|password|tv|tvproxy|tv_proxy'

# Options, where no option waits for a value.
options='-n|-l|-s|-u|-f|-r|-o|-q|-x|-L|-c|-X|-C|-h|--help'
expect "$options" '' tarnpoll ''
expect "$options" '-' tarnpoll -
expect '--help' '--h' tarnpoll --h
expect '-l' '-l' tarnpoll -l
expect "$options" '' tarnpoll -n Q3 -q ''
expect '' 'x' tarnpoll x
# A value always comes in the next argument: -n is the command of -r here.
expect "$options" '' tarnpoll -r -n ''
expect "$options" '' tarnpoll -f country = IT ''

# Game names, the whole catalogue, ignoring case, after a comma, and the
# names that bash splits at their colon.
expect "$all_games" '' tarnpoll -n ''
expect 'UT|UT2003|UT2004|UT3' UT tarnpoll -n UT
expect 'UT2003|UT2004' ut20 tarnpoll -N ut20
expect 'UT2004,CoD|UT2004,CoD2|UT2004,CoD4|UT2004,CoDUO|UT2004,CoDWW' UT2004,Co tarnpoll -n UT2004,Co
expect "$(joined "${games_after_comma[@]}")" Q3, tarnpoll -n Q3,
expect 'TFE|TSE' T tarnpoll -n SS : T
expect 'TFE' TF tarnpoll -n Q3,SS : TF
expect 'SS:TFE|SS:TSE' SS tarnpoll -n SS
expect 'UT|UT2003|UT2004|UT3' UT tarnpoll -f country = IT -n UT
# Inside an open quote bash gives the word with its quote and CUR without.
expect 'UT2003|UT2004' UT200 tarnpoll -n '"UT200'

# Filter keys, country codes after country=, conditions after password=.
expect "$keys" '' tarnpoll -f ''
expect 'players' pl tarnpoll -f pl
expect 'tv|tv_proxy|tvproxy' TV tarnpoll -f TV
expect '0,password' 0,pa tarnpoll -f players '>' 0,pa
expect 'players>0 country' 'players>0 coun' tarnpoll -f '"players>0 coun'
expect 'mod=x;map|mod=x;mapname' 'mod=x;ma' tarnpoll -f "'mod=x;ma"
expect "$(joined "${i_codes[@]}")" I tarnpoll -f country = I
expect "$(joined "${i_codes[@]}")" i tarnpoll -f COUNTRY = i
expect 'UK' uk tarnpoll -f players '>=' 0,country = uk
expect "$(joined "${codes[@]}")" '' tarnpoll -f players '>=' 0,country =
expect "$(printf 'players>0 country=%s|' "${i_codes[@]}" | sed 's/|$//')" \
    'players>0 country=I' tarnpoll -f '"players>0 country=I'
expect 'IT' it tarnpoll -f '"players>0 country"' = it
expect '0|1' '' tarnpoll -f password =
expect '1' 1 tarnpoll -f tv_proxy = 1
expect '' '' tarnpoll -f players =
expect '' 5 tarnpoll -f players '<' 5

# Output modes and file names.
mkdir "$work/dir" && touch "$work/dir/servers.txt" "$work/dir/saved.kvt" && mkdir "$work/dir/out"
cd "$work/dir" || exit 1
expect '1|2|3|4|5|6|?|out|saved.kvt|servers.txt' '' tarnpoll -o ''
expect 'saved.kvt|servers.txt' s tarnpoll -o s
expect '5' 5 tarnpoll -o 5
expect '?' '?' tarnpoll -o '?'
cd - >/dev/null || exit 1

# Master host names (from HOSTFILE, as bash reads it), none after the colon.
printf '127.0.0.1 master.example.org\n127.0.0.2 mirror.example.org\n' >"$work/hosts"
HOSTFILE=$work/hosts
expect 'master.example.org|mirror.example.org' m tarnpoll -x m
expect 'master.example.org' ma tarnpoll -x ma
expect '' '' tarnpoll -x master.example.org :
expect '' 12 tarnpoll -x master.example.org : 12

# The only value -X takes; nothing to offer for the other values.
expect 'none' '' tarnpoll -X ''
expect '' '' tarnpoll -L ''
expect '' '' tarnpoll -s ''
expect '' '' tarnpoll -r ''

if ((failures > 0)); then
    echo "$failures of $checks completion checks failed"
    exit 1
fi
echo "all $checks completion checks passed"
