#!/usr/bin/env bash
# Builds kovrel's web page into OUT, in two forms:
#   OUT/kovrel.html  the page in one file, core and all: copy it anywhere and
#                    open it from disk; it fetches nothing.
#   OUT/index.html   the same page as a folder of its files, the program's
#                    core compiled to WebAssembly among them, for a static
#                    server (python3 -m http.server -b 127.0.0.1 -d OUT 8000).
#                    Browsers run a folder's scripts from a server only.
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
# run, as the page reports. A classic script, not a module, so that the page
# in one file can put it into a worker made from its own text; node loads it
# too, for the tests of what the core tells the page.
# Debian's emscripten finds its JavaScript tools (acorn) with the system's node
# modules, which another node on the PATH does not look in.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
# Bulk memory makes each copy one instruction, and SIMD serves the search for
# line ends; both browsers have had both since 2021.
em++ -std=c++20 -O3 -mbulk-memory -msimd128 -Wall -Wextra -Wpedantic -I"$root/src" \
    "$root/src/web_main.cpp" "$root/src/program.cpp" "$root/src/rom_stream.cpp" "$root/src/listing_output.cpp" \
    "$root/src/parallel_formatter.cpp" "$root/src/opcodes.cpp" "$root/src/ines_header.cpp" \
    "$root/src/map_program.cpp" "$root/src/code_trace.cpp" "$root/src/trace_path.cpp" "$root/src/trace_graph.cpp" "$root/src/trace_explore.cpp" "$root/src/trace_observed.cpp" "$root/src/trace_judge.cpp" "$root/src/trace_collect.cpp" "$root/src/console_run.cpp" "$root/src/cartridge.cpp" "$root/src/movie_input.cpp" "$root/src/prg_layout.cpp" "$root/src/trace_labels.cpp" \
    "$root/src/da65_info.cpp" "$root/src/code_data_log.cpp" "$root/src/label_files.cpp" "$root/src/traced_listing.cpp" "$root/src/source_text.cpp" "$root/src/source_folder.cpp" "$root/src/hints_file.cpp" \
    -sMODULARIZE=1 -sEXPORT_NAME=createKovrel -sENVIRONMENT=worker,node -sFILESYSTEM=0 \
    -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=_kovrel_rom,_kovrel_header,_kovrel_name,_kovrel_list,_kovrel_lines_from,_kovrel_fact_at,_kovrel_trace,_kovrel_map_arguments,_kovrel_map,_kovrel_release \
    -sEXPORTED_RUNTIME_METHODS=HEAPU8,HEAP32,HEAPU32 \
    -o "$out/kovrel-core.js"
cp "$root"/web/*.html "$root"/web/*.css "$root"/web/*.js "$out/"
# fflate writes the source's .zip in the worker: its one-script build, from
# npm (web/package.json), as it is, after its licence.
fflate=$root/web/node_modules/fflate
[ -f "$fflate/umd/index.js" ] || npm ci --prefix "$root/web" --no-audit --no-fund
{ echo "/* fflate $(node -p "require('$fflate/package.json').version"), https://github.com/101arrowz/fflate"
  sed 's|\*/|* /|g' "$fflate/LICENSE"; echo "*/"; cat "$fflate/umd/index.js"; } > "$out/fflate.js"
node "$root/tools/one-file-page.mjs" "$out"
echo "built $out/kovrel.html and $out/index.html"
