#!/usr/bin/env bash
# The bash completion of tarnpoll, called as bash calls it
# (bash_harness.sh). The words are split the way bash splits them (at ':'
# '=' '<' '>' among others, a quoted word kept whole with its quote), as a
# real bash does on a terminal.
#   bash_completion_test.sh COMPLETION_SCRIPT TARNPOLL
# The client's own -l and -c listings are the reference for the lists.

script=$1
client=$2
# shellcheck source=bash_harness.sh
source "$(dirname "$0")/bash_harness.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnpoll-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$script" || {
    echo "FAIL: cannot load $script"
    exit 1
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
expect _tarnpoll "$options" '' tarnpoll ''
expect _tarnpoll "$options" '-' tarnpoll -
expect _tarnpoll '--help' '--h' tarnpoll --h
expect _tarnpoll '-l' '-l' tarnpoll -l
expect _tarnpoll "$options" '' tarnpoll -n Q3 -q ''
expect _tarnpoll '' 'x' tarnpoll x
# A value always comes in the next argument: -n is the command of -r here.
expect _tarnpoll "$options" '' tarnpoll -r -n ''
expect _tarnpoll "$options" '' tarnpoll -f country = IT ''

# Game names, the whole catalogue, ignoring case, after a comma, and the
# names that bash splits at their colon.
expect _tarnpoll "$all_games" '' tarnpoll -n ''
expect _tarnpoll 'UT|UT2003|UT2004|UT3' UT tarnpoll -n UT
expect _tarnpoll 'UT2003|UT2004' ut20 tarnpoll -N ut20
expect _tarnpoll 'UT2004,CoD|UT2004,CoD2|UT2004,CoD4|UT2004,CoDUO|UT2004,CoDWW' UT2004,Co tarnpoll -n UT2004,Co
expect _tarnpoll "$(joined "${games_after_comma[@]}")" Q3, tarnpoll -n Q3,
expect _tarnpoll 'TFE|TSE' T tarnpoll -n SS : T
expect _tarnpoll 'TFE' TF tarnpoll -n Q3,SS : TF
expect _tarnpoll 'SS:TFE|SS:TSE' SS tarnpoll -n SS
expect _tarnpoll 'UT|UT2003|UT2004|UT3' UT tarnpoll -f country = IT -n UT
# Inside an open quote bash gives the word with its quote and CUR without.
expect _tarnpoll 'UT2003|UT2004' UT200 tarnpoll -n '"UT200'

# Filter keys, country codes after country=, conditions after password=.
expect _tarnpoll "$keys" '' tarnpoll -f ''
expect _tarnpoll 'players' pl tarnpoll -f pl
expect _tarnpoll 'tv|tv_proxy|tvproxy' TV tarnpoll -f TV
expect _tarnpoll '0,password' 0,pa tarnpoll -f players '>' 0,pa
expect _tarnpoll 'players>0 country' 'players>0 coun' tarnpoll -f '"players>0 coun'
expect _tarnpoll 'mod=x;map|mod=x;mapname' 'mod=x;ma' tarnpoll -f "'mod=x;ma"
expect _tarnpoll "$(joined "${i_codes[@]}")" I tarnpoll -f country = I
expect _tarnpoll "$(joined "${i_codes[@]}")" i tarnpoll -f COUNTRY = i
expect _tarnpoll 'UK' uk tarnpoll -f players '>=' 0,country = uk
expect _tarnpoll "$(joined "${codes[@]}")" '' tarnpoll -f players '>=' 0,country =
expect _tarnpoll "$(printf 'players>0 country=%s|' "${i_codes[@]}" | sed 's/|$//')" \
    'players>0 country=I' tarnpoll -f '"players>0 country=I'
expect _tarnpoll 'IT' it tarnpoll -f '"players>0 country"' = it
expect _tarnpoll '0|1' '' tarnpoll -f password =
expect _tarnpoll '1' 1 tarnpoll -f tv_proxy = 1
expect _tarnpoll '' '' tarnpoll -f players =
expect _tarnpoll '' 5 tarnpoll -f players '<' 5

# Output modes and file names.
mkdir "$work/dir" && touch "$work/dir/servers.txt" "$work/dir/saved.kvt" && mkdir "$work/dir/out"
cd "$work/dir" || exit 1
expect _tarnpoll '1|2|3|4|5|6|?|out|saved.kvt|servers.txt' '' tarnpoll -o ''
expect _tarnpoll 'saved.kvt|servers.txt' s tarnpoll -o s
expect _tarnpoll '5' 5 tarnpoll -o 5
expect _tarnpoll '?' '?' tarnpoll -o '?'
cd - >/dev/null || exit 1

# Master host names (from HOSTFILE, as bash reads it), none after the colon.
printf '127.0.0.1 master.example.org\n127.0.0.2 mirror.example.org\n' >"$work/hosts"
HOSTFILE=$work/hosts
expect _tarnpoll 'master.example.org|mirror.example.org' m tarnpoll -x m
expect _tarnpoll 'master.example.org' ma tarnpoll -x ma
expect _tarnpoll '' '' tarnpoll -x master.example.org :
expect _tarnpoll '' 12 tarnpoll -x master.example.org : 12

# The only value -X takes; nothing to offer for the other values.
expect _tarnpoll 'none' '' tarnpoll -X ''
expect _tarnpoll '' '' tarnpoll -L ''
expect _tarnpoll '' '' tarnpoll -s ''
expect _tarnpoll '' '' tarnpoll -r ''

finish
