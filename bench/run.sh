#!/usr/bin/env bash
# Speed and memory of kovrel on a large stream of valid instructions.
#
# Speed: `kovrel -s` on an 8 MiB stream against `cat` of its own listing,
# side by side, to each of the three places a listing goes. cat moves the
# same bytes to the same place and does nothing else, so it is the floor.
#   pipe       hyperfine reads both from a pipe, as `kovrel ... | less` would
#   file       both write a file in bench/work, as `kovrel ... > game.asm`
#   /dev/null  what is left is the formatting's own cost (and cat's reading)
# Memory: peak resident size on a 64 MiB stream.
#
# Prints one line per destination with the median ratio kovrel/cat (and for
# the file also kovrel/dd, see below), and
# removes the large files it made when it ends.
#
# usage: bench/run.sh [RUNS]   (default 20; BUILD=dir for another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
runs=${1:-20}
work=$root/bench/work
mkdir -p "$work"
trap 'rm -f "$work"/big.nes "$work"/big.asm "$work"/out.asm "$work"/huge.nes "$work"/*.json' EXIT

if ! command -v hyperfine >/dev/null; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j --target kovrel make_stream peak_rss >/dev/null

"$build/bench/make_stream" 8 > "$work/big.nes"
"$build/kovrel" -s "$work/big.nes" > "$work/big.asm" || true
echo "input: $(stat -c %s "$work/big.nes") bytes; listing: $(stat -c %s "$work/big.asm") bytes," \
     "$(wc -l < "$work/big.asm") lines; $runs runs each"

kovrel="$build/kovrel -s $work/big.nes"
cat="cat $work/big.asm"
# median NAME: the median of the named command in the last export, in seconds
median() { grep -o '"median": *[0-9.e+-]*' "$work/$1.json" | sed 's/.*: *//' | sed -n "$2p"; }
report() {  # report DESTINATION [FLOOR_NAME FLOOR_INDEX]: kovrel against cat, or against another floor
    local k c
    k=$(median "$1" 1)
    c=$(median "$1" "${3:-2}")
    awk -v d="$1" -v n="${2:-cat}" -v k="$k" -v c="$c" \
        'BEGIN { printf "%-9s kovrel %7.1f ms   %-4s %7.1f ms   ratio %.2f\n", d, k * 1000, n, c * 1000, k / c }'
}

hyperfine -N --style none --warmup 3 --runs "$runs" --output=pipe --export-json "$work/pipe.json" \
    "$kovrel" "$cat" >/dev/null
# To a file cat hands the copy to the kernel (copy_file_range); dd copies
# through its own memory with read and write, as any program that makes its
# text must: the floor for such a program, shown beside cat's.
hyperfine -N --style none --warmup 3 --runs "$runs" --output="$work/out.asm" --export-json "$work/file.json" \
    "$kovrel" "$cat" "dd if=$work/big.asm bs=1M status=none" >/dev/null
hyperfine -N --style none --warmup 3 --runs "$runs" --output=null --export-json "$work/null.json" \
    "$kovrel" "$cat" >/dev/null
report pipe
report file
report file dd 3
report null

"$build/bench/make_stream" 64 > "$work/huge.nes"
echo "peak memory on a 64 MiB stream: $("$build/bench/peak_rss" "$build/kovrel" -s "$work/huge.nes") KiB"
