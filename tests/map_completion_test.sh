#!/usr/bin/env bash
# kovrel-map's bash completion, sourced and asked as bash asks it.
#
# usage: tests/map_completion_test.sh COMPLETION_FILE
set -u
source "$1"
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir roms
touch game.nes played.cdl notes.txt roms/inner.nes game.hints game.mlb game.nes.0.nl

complete_line() {  # complete_line WORD...: the candidates for the last word, sorted, one a line
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _kovrel_map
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

expect "long options" $'--cdl\n--cdl-format' kovrel-map --cd
expect "the log's forms" $'fceux\nmesen2' kovrel-map --cdl --cdl-format ""
expect "ROM images and folders" $'game.nes\nroms' kovrel-map ""
expect "logs after --with-cdl" $'played.cdl\nroms' kovrel-map --with-cdl ""
expect "hints and label files after --hints" $'game.hints\ngame.mlb\ngame.nes.0.nl\nroms' kovrel-map --hints ""
expect "any path after -o" $'game.hints\ngame.mlb\ngame.nes\ngame.nes.0.nl\nnotes.txt\nplayed.cdl\nroms' kovrel-map --nl -o ""
expect "folders after --source" $'roms' kovrel-map --source ""
expect "no file after --bank" "" kovrel-map --bank ""
expect "no file after --frames" "" kovrel-map --frames ""
expect "the run's options" $'--no-run' kovrel-map --no-
expect "options that start alike" $'--help\n--hints' kovrel-map --h

[[ $(complete -p kovrel-map) == "complete -F _kovrel_map kovrel-map" ]] && echo "ok   registered for kovrel-map" ||
    { echo "FAIL registered for kovrel-map"; failures=$((failures + 1)); }
[[ $failures == 0 ]] && echo "completion: all passed" || { echo "$failures completion check(s) failed"; exit 1; }
