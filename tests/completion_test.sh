#!/usr/bin/env bash
# The bash completion, sourced and asked as bash asks it: COMP_WORDS and
# COMP_CWORD set, the function called, COMPREPLY read.
#
# usage: tests/completion_test.sh COMPLETION_FILE
set -u
source "$1"
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir roms "with space"
touch game.nes OTHER.NES notes.txt roms/inner.nes

complete_line() {  # complete_line WORD...: the candidates for the last word, sorted, one a line
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _kovrel
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # expect NAME EXPECTED WORD...
    local name=$1 expected=$2
    shift 2
    local got
    got=$(complete_line "$@")
    if [[ $got == "$expected" ]]; then
        echo "ok   $name"
    else
        echo "FAIL $name: expected [$expected], got [$got]"
        failures=$((failures + 1))
    fi
}

expect "options after a dash" $'-c\n-o\n-p\n-s' kovrel -
expect "one option" "-s" kovrel -s
expect "ROM images and folders first" $'OTHER.NES\ngame.nes\nroms\nwith space' kovrel ""
expect "after options too" $'OTHER.NES\ngame.nes\nroms\nwith space' kovrel -s -p ""
expect "into a folder" "roms/inner.nes" kovrel roms/
expect "a prefix" "game.nes" kovrel g
expect "every file where no ROM image matches" "notes.txt" kovrel n
expect "nothing for nothing" "" kovrel zzz

[[ $(complete -p kovrel) == "complete -F _kovrel kovrel" ]] && echo "ok   registered for kovrel" ||
    { echo "FAIL registered for kovrel"; failures=$((failures + 1)); }
[[ $failures == 0 ]] && echo "completion: all passed" || { echo "$failures completion check(s) failed"; exit 1; }
