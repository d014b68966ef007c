#!/usr/bin/env bash
# Builds kovrel's web page into OUT: index.html and everything it loads,
# the program compiled to WebAssembly among them. Serve OUT from any static
# server (python3 -m http.server -d OUT) or open it offline.
#
# usage: tools/build-web.sh OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/build-web.sh OUT}

if ! command -v em++ >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq emscripten
fi
mkdir -p "$out"
# The core without the hardening flags of the native build, which the
# WebAssembly runtime lacks; no thread starts there (the page's output is
# written in turn), and without exception catching a lack of memory ends the
# run, as the page reports.
# Debian's emscripten finds its JavaScript tools (acorn) with the system's node
# modules, which another node on the PATH does not look in.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
em++ -std=c++20 -O3 -Wall -Wextra -Wpedantic -I"$root/src" \
    "$root/src/web_main.cpp" "$root/src/program.cpp" "$root/src/rom_stream.cpp" "$root/src/listing_output.cpp" \
    "$root/src/parallel_formatter.cpp" "$root/src/opcodes.cpp" \
    -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createKovrel -sENVIRONMENT=worker -sFILESYSTEM=0 \
    -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=_kovrel_rom,_kovrel_list,_kovrel_release \
    -sEXPORTED_RUNTIME_METHODS=HEAPU8 \
    -o "$out/kovrel-core.js"
cp "$root"/web/*.html "$root"/web/*.css "$root"/web/*.js "$out/"
echo "built $out/index.html"
