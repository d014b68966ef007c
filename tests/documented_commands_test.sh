#!/usr/bin/env bash
# The commands the README and the manual page show, run as they stand on the
# example ROM, with what the docs say of their results.
#
# usage: tests/documented_commands_test.sh KOVREL EXAMPLES_DIR
set -u
kovrel=$1
examples=$2
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
cp "$examples/hello.nes" game.nes
cp "$examples/hello.nes" hello.nes
kovrel() { "$kovrel" "$@"; }

check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: expected [$2], got [$3]"; failures=$((failures + 1)); fi
}

# "the listing lines only", and "how many instructions were listed": the
# example's 37 instructions, and not the banner's [ver .5].
check "grep keeps the listing lines only" "" "$(kovrel -s game.nes | grep '^\[[0-9A-F]*:' | grep -v '^\[00:')"
check "grep -c counts the instructions" 37 "$(kovrel -s game.nes | grep -c '^\[[0-9A-F]*:')"

# The label [PP:OOOO] stands for the byte at file offset 16 + PP x $FFFF +
# OOOO - $8000: the first byte of each line's bytes field is there.
offsets_hold=yes
while read -r label first _; do
    page=$((16#${label:1:2}))
    offset=$((16#${label:4:4}))
    at=$((16 + page * 0xFFFF + offset - 0x8000))
    byte=$(od -An -tx1 -j "$at" -N 1 game.nes | tr -d ' ' | tr a-f A-F)
    [ "$byte" = "$first" ] || { offsets_hold="no: $label $first, file offset $at holds $byte"; break; }
done < <(kovrel -s game.nes | grep '^\[[0-9A-F]*:')
check "each label stands for the byte at its file offset" yes "$offsets_hold"

# Going on after the bad opcode: the last line is a one-byte RTI at
# [00:8050], so the byte at file offset 97 stopped the run, and the
# listing goes on from offset 98, labelled from 8000 again.
check "the last listed line is [00:8050]" "[00:8050]  40        RTI          ;Return from Interrupt" \
    "$(kovrel -s hello.nes | grep '^\[[0-9A-F]*:' | tail -n 1)"
check "the listing stopped at file offset 97" "....Bad opcode...." "$(kovrel -s hello.nes | tail -n 1)"
first_after=$({ head -c 16 hello.nes; tail -c +99 hello.nes; } | kovrel -s /dev/stdin | grep '^\[[0-9A-F]*:' | head -n 1)
byte98=$(od -An -tx1 -j 98 -N 1 hello.nes | tr -d ' ' | tr a-f A-F)
check "going on starts at file offset 98, labelled 8000" "[00:8000]  $byte98" "${first_after:0:13}"

# The script that tells the ends apart by the last line.
ends() {
    kovrel -s game.nes > game.asm && status=0 || status=$?
    case $(tail -n 1 game.asm) in
        ....Bad\ opcode....) echo "listed up to the first byte that is no opcode" ;;
        "Unable to open file") echo "game.nes cannot be opened" >&2; return 1 ;;
        \[*) [ "$status" = 0 ] || { echo "the listing is incomplete" >&2; return 1; } ;;
    esac
}
check "the end-telling script on the example" "listed up to the first byte that is no opcode" "$(ends)"
check "its status is 1, the usual end of a ROM" 1 "$(kovrel -s game.nes > game.asm; echo $?)"

# One file per run, looped in the shell.
for f in *.nes; do kovrel -s "$f" > "${f%.nes}.asm"; done
check "the loop writes one listing per ROM" "game.asm hello.asm" "$(echo *.asm)"

# A piped, compressed ROM as /dev/stdin lists as the file does.
gzip -c game.nes > game.nes.gz
check "a piped ROM lists as the file" "$(kovrel game.nes)" "$(gzip -dc game.nes.gz | kovrel /dev/stdin)"

# kovrel-map --source, and its build script, where cc65 is installed.
kovrel-map() { "$(dirname "$kovrel")/kovrel-map" "$@"; }
if command -v ca65 > /dev/null && command -v ld65 > /dev/null; then
    check "the source rebuilds the ROM" "rebuilt.nes is $PWD/game.nes, byte for byte" \
        "$(kovrel-map --source game-src game.nes 2> /dev/null && sh game-src/build.sh)"
    check "make check compares as build.sh does" 0 "$(make -s -C game-src check > /dev/null 2>&1; echo $?)"
else
    echo "skip the source's rebuild: cc65's ca65 and ld65 are not installed"
fi

[ "$failures" = 0 ] || { echo "$failures documented command(s) failed"; exit 1; }
echo "documented commands: all passed"
