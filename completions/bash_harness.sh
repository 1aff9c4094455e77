# What the bash completion tests share, sourced by them: the completion
# function called as bash calls it (COMP_WORDS and COMP_CWORD set; the
# command, the word being completed and the word before it as its
# arguments) and COMPREPLY compared, and the count at the end.
set -u
failures=0
checks=0

# Sorted and joined with '|', so that values with spaces stay readable.
joined() {
    printf '%s\n' "$@" | LC_ALL=C sort | paste -sd '|' -
}

# expect FUNCTION EXPECTED CUR WORD...: the last WORD is the one being
# completed (for bash, the text after a break character is CUR, and the
# break itself is the last word when CUR is empty); EXPECTED is the replies
# joined with '|'.
expect() {
    local function=$1 expected=$2 cur=$3
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "$1" "$cur" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(joined "${COMPREPLY[@]}")
    checks=$((checks + 1))
    if [[ $got != "$(printf '%s' "$expected" | tr '|' '\n' | LC_ALL=C sort | paste -sd '|' -)" ]]; then
        failures=$((failures + 1))
        printf 'FAIL: %s [cur=%s]\n  expected: %s\n  got:      %s\n' "$*" "$cur" "$expected" "$got"
    fi
}

# The end of a test: the count of checks, and its status.
finish() {
    if ((failures > 0)); then
        echo "$failures of $checks completion checks failed"
        exit 1
    fi
    echo "all $checks completion checks passed"
}
