#!/usr/bin/env bash
# The web page in Debian's chromium and firefox-esr, headless.
#
#   tests/web_test.sh build OUT
#       builds the page into OUT with tools/build-web.sh;
#   tests/web_test.sh run OUT KOVREL BROWSER PAGE
#       runs web/test/ with node's test runner in BROWSER (chromium or
#       firefox), on the page PAGE (served: OUT from a server on this
#       machine; file: OUT/kovrel.html alone, opened from disk), comparing
#       its listings with those of KOVREL, the program built beside it.
#
# What it needs: emscripten, chromium, firefox-esr and node from Debian, and
# puppeteer-core and axe-core from npm (npm ci --prefix web/test). Without
# them it says what is missing and is skipped (status 77), except under CI,
# where it fails.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
what=$1
out=$2

missing=()
command -v em++ >/dev/null || missing+=("emscripten (apt-get install emscripten)")
command -v node >/dev/null || missing+=("node (apt-get install nodejs)")
if [ "$what" = run ]; then
    case $4 in
        chromium) command -v "${CHROMIUM:-chromium}" >/dev/null || missing+=("chromium (apt-get install chromium)") ;;
        firefox) command -v "${FIREFOX:-firefox-esr}" >/dev/null || missing+=("firefox-esr (apt-get install firefox-esr)") ;;
    esac
    [ -d "$root/web/test/node_modules/puppeteer-core" ] && [ -d "$root/web/test/node_modules/axe-core" ] ||
        missing+=("puppeteer-core and axe-core (npm ci --prefix web/test)")
fi
if [ ${#missing[@]} -gt 0 ]; then
    printf 'The web page cannot be tested here: this machine lacks %s.\n' "${missing[@]}"
    [ -n "${CI:-}" ] && exit 1
    echo "SKIPPED: the web page's tests"
    exit 77
fi

if [ "$what" = build ]; then
    exec "$root/tools/build-web.sh" "$out"
fi
kovrel=$3
browser=$4
page=$5
screenshot=
[ "$browser/$page" = chromium/served ] && screenshot=${KOVREL_WEB_SCREENSHOT:-$out/../web-screenshot.png}
KOVREL=$kovrel KOVREL_WEB=$out KOVREL_BROWSER=$browser KOVREL_PAGE=$page KOVREL_WEB_SCREENSHOT=$screenshot \
    CHROMIUM=$(command -v "${CHROMIUM:-chromium}") FIREFOX=$(command -v "${FIREFOX:-firefox-esr}") \
    node --test "$root/web/test/page.test.mjs"
