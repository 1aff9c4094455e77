# What the zsh completion tests share, sourced by them: an interactive zsh
# on a pseudo-terminal (zsh/zpty) whose completion system loads the
# functions of $dir, a wrapper around compadd that prints every match the
# completion adds, and the checks. Before sourcing, the test sets dir (the
# folder of the completion functions), work (an empty scratch folder, with
# the files to complete in $work/dir) and, if it wants, extra_rc (lines for
# the session's startup file). Every wait is bounded.
setopt extendedglob
zmodload zsh/zpty || { print "FAIL: no zsh/zpty"; exit 1 }
typeset -F SECONDS

cat >$work/zshrc <<RC
fpath=($dir \$fpath)
autoload -Uz compinit && compinit -u -d $work/zcompdump
${extra_rc:-}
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
RC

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
# expect TYPED MATCH...: a tab after TYPED offers exactly these matches.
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

# The end of a test: the count of checks, and its status.
finish() {
    if (( failures )); then
        print "$failures of $checks zsh completion checks failed"
        exit 1
    fi
    print "all $checks zsh completion checks passed"
}
