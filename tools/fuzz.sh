#!/usr/bin/env bash
# Builds the fuzz target with clang and fuzzes for SECONDS (default 60),
# starting from the seed corpus and the past findings. New inputs go to
# fuzz/work (not committed); a finding is saved under fuzz/work/findings and
# fails the run. Keep a finding by copying it into fuzz/regressions.
#
# usage: tools/fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVREL_TESTS=OFF >/dev/null
cmake --build build-fuzz -j --target kovrel_fuzz kovrel_trace_fuzz kovrel_run_fuzz >/dev/null
[ -x build-fuzz/fuzz/kovrel_fuzz ] || { echo "no fuzz target: clang's libFuzzer is missing" >&2; exit 1; }

mkdir -p fuzz/work/corpus fuzz/work/findings
# 40000 bytes leaves room for inputs that run past the first page of labels.
build-fuzz/fuzz/kovrel_fuzz -max_total_time="$seconds" -max_len=40000 -print_final_stats=1 \
    -artifact_prefix=fuzz/work/findings/ fuzz/work/corpus fuzz/corpus fuzz/regressions

# The trace, for half as long: ROMs of up to 80 KiB, so banked ones come up.
mkdir -p fuzz/work/trace_corpus
build-fuzz/fuzz/kovrel_trace_fuzz -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=81920 -print_final_stats=1 \
    -artifact_prefix=fuzz/work/findings/ fuzz/work/trace_corpus fuzz/trace_corpus

# The run, for half as long, from the same seeds: it runs each input a few
# frames, then traces from what it saw.
mkdir -p fuzz/work/run_corpus
build-fuzz/fuzz/kovrel_run_fuzz -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=81920 -print_final_stats=1 \
    -artifact_prefix=fuzz/work/findings/ fuzz/work/run_corpus fuzz/trace_corpus
