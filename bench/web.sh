#!/usr/bin/env bash
# Speed and memory of the web page on a 4 MiB ROM (bench/web.mjs), in
# Debian's chromium; needs what the page's tests need (tests/web_test.sh).
#
# usage: bench/web.sh [RUNS]   (default 5; BUILD=dir for another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j --target kovrel make_stream >/dev/null
"$root/tools/build-web.sh" "$build/web" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_stream" 4 > "$work/big.nes"
KOVREL=$build/kovrel KOVREL_WEB=$build/web KOVREL_BENCH_ROM=$work/big.nes CHROMIUM=$(command -v chromium) \
    node "$root/bench/web.mjs" "${1:-5}"
