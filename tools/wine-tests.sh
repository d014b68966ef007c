#!/usr/bin/env bash
# Runs the command-line tests against the Windows build under Wine: the same
# listings (with CR LF line ends), exit statuses and messages as on Linux.
#
# usage: tools/wine-tests.sh [LINUX_BUILD] [WINDOWS_BUILD]   (defaults: build, build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=$(realpath "${1:-$root/build}")/tests/kovrel_tests
exe=$(realpath "${2:-$root/build-windows}")/kovrel.exe
[ -x "$tests" ] || { echo "no test binary at $tests" >&2; exit 1; }
[ -f "$exe" ] || { echo "no Windows build at $exe" >&2; exit 1; }

# A Wine of our own, started once: creating the prefix takes seconds, and
# Wine's background services must not start inside a test, where they would
# hold the test's pipes open.
export WINEPREFIX=$(dirname "$exe")/wine-prefix
export WINEDEBUG=-all
# Making the prefix goes on after the first program returns, and says
# "configuration ... has been updated" on whatever runs next: make it and
# wait for Wine to finish, then start the services the tests share.
wineboot --init >/dev/null 2>&1 </dev/null || true
wineserver -w 2>/dev/null || true
# The server stays up until the end: left to itself it quits a few seconds
# after the last program, and a program started just then can be lost.
wineserver -p 2>/dev/null || true
wine "$exe" >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# Left out: the terminal tests and the shell pipelines (they run the Linux
# build), /dev/stdin and /dev/null (Windows has neither), and an argument
# longer than a Windows command line may be (32767 characters).
skip='pause_at_a_terminal.*:odd/file_name.*:reader_that_leaves.*'
skip+=':input/unseekable.pipe_as_dev_stdin*:long_argument.*:*dev_stdin_while_closed*'
skip+=':*dev_null_standing_in_for_closed_standard_error*'
skip+=':pause_at_a_terminal/*:pause/pause_at_an_odd_terminal.*'
KOVREL_TEST_WINDOWS_EXE="$exe" "$tests" --gtest_filter="-$skip" --gtest_brief=1

# kovrel-map: the same files as the Linux build's, the text ones with CR LF
# line ends, the code/data log byte for byte.
map_linux=$(realpath "${1:-$root/build}")/kovrel-map
map_exe=$(dirname "$exe")/kovrel-map.exe
scratch=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
cp "$root/examples/hello.nes" "$scratch/hello.nes"
cd "$scratch"
failures=0
for mode in --listing --mlb --bank=0; do
    args=("$mode")
    [ "$mode" = --bank=0 ] && args=(--bank 0)
    if cmp -s <("$map_linux" "${args[@]}" hello.nes) <(wine "$map_exe" "${args[@]}" hello.nes </dev/null | sed 's/\r$//'); then
        echo "ok   kovrel-map.exe ${args[*]} as on Linux"
    else
        echo "FAIL kovrel-map.exe ${args[*]} differs from Linux"; failures=$((failures + 1))
    fi
done
# A hints file as a Windows editor writes it, CR LF line ends and all.
printf 'label $8000 start_here\r\ncomment $8000 where it starts\r\n' > names.hints
if cmp -s <("$map_linux" --hints names.hints --mlb hello.nes) \
    <(wine "$map_exe" --hints names.hints --mlb hello.nes </dev/null | sed 's/\r$//') &&
    "$map_linux" --hints names.hints --mlb hello.nes | grep -q '^P:0000:start_here:where it starts$'; then
    echo "ok   kovrel-map.exe --hints with CR LF line ends as on Linux"
else
    echo "FAIL kovrel-map.exe --hints differs from Linux"; failures=$((failures + 1))
fi
rm names.hints  # the checks below count the folder's files
if cmp -s <("$map_linux" --cdl hello.nes) <(wine "$map_exe" --cdl hello.nes </dev/null); then
    echo "ok   kovrel-map.exe --cdl byte for byte as on Linux"
else
    echo "FAIL kovrel-map.exe --cdl differs from Linux"; failures=$((failures + 1))
fi
# -o: a file replaced whole, the same again by two runs at once, and the NUL
# device written into, not made a file.
# Windows refuses to replace a file another process has open for a moment,
# so the pair runs five times.
printf old > same.info
together=ok
for pair in 1 2 3 4 5; do
    wine "$map_exe" -o same.info hello.nes </dev/null & first=$!
    wine "$map_exe" -o same.info hello.nes </dev/null & second=$!
    wait "$first" || together=failed
    wait "$second" || together=failed
done
if [ "$together" = ok ] && cmp -s <("$map_linux" hello.nes) same.info; then
    echo "ok   kovrel-map.exe -o replaces a file whole, twice at once"
else
    echo "FAIL kovrel-map.exe -o same.info"; failures=$((failures + 1))
fi
if wine "$map_exe" -o NUL hello.nes </dev/null && [ ! -e NUL ] && [ ! -e nul ] && [ "$(ls -A | wc -l)" = 2 ]; then
    echo "ok   kovrel-map.exe -o NUL writes into the device and leaves no file"
else
    echo "FAIL kovrel-map.exe -o NUL"; ls -A; failures=$((failures + 1))
fi
[ "$failures" = 0 ]
