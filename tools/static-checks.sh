#!/usr/bin/env bash
# Formatting, clang-tidy and cppcheck over the sources; fails on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sources=(src/*.cpp src/*.hpp tests/*.cpp tests/*.hpp fuzz/*.cpp fuzz/*.hpp bench/*.cpp)

echo "-- clang-format"
clang-format --dry-run -Werror "${sources[@]}"

echo "-- clang-tidy"
cmake -S . -B build-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKOVREL_TESTS=OFF >/dev/null
# The Windows platform unit needs the Windows headers, and the web page's
# entry emscripten's: the cross build and tools/build-web.sh check those.
# The counts of suppressed warnings from system headers are only noise.
clang-tidy -p build-tidy --quiet $(ls src/*.cpp | grep -v -e _windows -e web_main) 2> >(grep -v "warnings generated" >&2)

echo "-- cppcheck"
cppcheck --enable=warning,style,performance,portability --std=c++20 --inline-suppr --quiet \
    --error-exitcode=1 -I src src/
echo "static checks: clean"
