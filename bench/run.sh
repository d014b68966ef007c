#!/usr/bin/env bash
# Speed and memory of kovrel on a large stream of valid instructions.
#
# Speed: kovrel -s on a 16 MiB stream against cat of its own listing, both
# writing into a pipe, as `kovrel ... | less` would. cat moves the same
# bytes and does nothing else, so it is the floor.
# Memory: peak resident size on a 64 MiB stream.
#
# usage: bench/run.sh        (BUILD=dir to use another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
work=$root/bench/work
mkdir -p "$work"

if ! command -v hyperfine >/dev/null; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j --target kovrel make_stream peak_rss >/dev/null

"$build/bench/make_stream" 16 > "$work/big.nes"
"$build/kovrel" -s "$work/big.nes" > "$work/big.asm" || true
echo "input: $(stat -c %s "$work/big.nes") bytes, listing: $(stat -c %s "$work/big.asm") bytes, $(wc -l < "$work/big.asm") lines"

hyperfine -N --warmup 3 --runs 30 --output=pipe --export-json "$work/speed.json" \
    "$build/kovrel -s $work/big.nes" "cat $work/big.asm"

medians=($(grep -o '"median": *[0-9.e+-]*' "$work/speed.json" | sed 's/.*: *//'))
awk -v k="${medians[0]}" -v c="${medians[1]}" \
    'BEGIN { printf "median: kovrel %.1f ms, cat %.1f ms, ratio %.2f\n", k * 1000, c * 1000, k / c }'

"$build/bench/make_stream" 64 > "$work/huge.nes"
echo "peak memory on a 64 MiB stream: $("$build/bench/peak_rss" "$build/kovrel" -s "$work/huge.nes") KiB"
rm -f "$work/huge.nes"
