#!/usr/bin/env bash
# The web page in Debian's chromium: builds it with tools/build-web.sh into
# OUT and runs web/test/ against it with node's test runner, comparing its
# listings with those of KOVREL, the program built beside it.
#
# What it needs: emscripten, chromium and node from Debian, and
# puppeteer-core from npm (npm ci --prefix web/test). Without them it says
# what is missing and is skipped (status 77), except under CI, where it fails.
#
# usage: tests/web_test.sh OUT KOVREL
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
kovrel=$2

missing=()
command -v em++ >/dev/null || missing+=("emscripten (apt-get install emscripten)")
command -v "${CHROMIUM:-chromium}" >/dev/null || missing+=("chromium (apt-get install chromium)")
command -v node >/dev/null || missing+=("node (apt-get install nodejs)")
[ -d "$root/web/test/node_modules/puppeteer-core" ] || missing+=("puppeteer-core (npm ci --prefix web/test)")
if [ ${#missing[@]} -gt 0 ]; then
    printf 'The web page cannot be tested here: this machine lacks %s.\n' "${missing[@]}"
    [ -n "${CI:-}" ] && exit 1
    echo "SKIPPED: the web page's tests"
    exit 77
fi

"$root/tools/build-web.sh" "$out" >/dev/null || exit 1
KOVREL=$kovrel KOVREL_WEB=$out KOVREL_WEB_SCREENSHOT=${KOVREL_WEB_SCREENSHOT:-$out/../web-screenshot.png} \
    CHROMIUM=$(command -v "${CHROMIUM:-chromium}") node --test "$root/web/test/page.test.mjs"
