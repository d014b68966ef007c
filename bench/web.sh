#!/usr/bin/env bash
# Speed and memory of the web page (bench/web.mjs) on a 4 MiB ROM, and a
# find through the largest listing it takes, in Debian's chromium and
# firefox-esr, served and from disk; needs what the page's tests need
# (tests/web_test.sh).
#
# usage: bench/web.sh [RUNS]   (default 5; BUILD=dir for another build folder,
#        BROWSERS="chromium firefox" and PAGES="served file" to choose)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j --target kovrel make_stream >/dev/null
"$root/tools/build-web.sh" "$build/web" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_stream" 4 > "$work/big.nes"
for browser in ${BROWSERS:-chromium firefox}; do
    for page in ${PAGES:-served file}; do
        KOVREL=$build/kovrel KOVREL_WEB=$build/web KOVREL_BENCH_ROM=$work/big.nes KOVREL_BROWSER=$browser \
            KOVREL_PAGE=$page CHROMIUM=$(command -v chromium) FIREFOX=$(command -v firefox-esr) \
            node "$root/bench/web.mjs" "${1:-5}"
        echo
    done
done
