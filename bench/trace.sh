#!/usr/bin/env bash
# The trace's time and memory on 4 MiB ROMs: wall and CPU seconds and the
# peak resident set of kovrel-map writing a code/data log to /dev/null.
#   - random bytes (MMC3, 4 MiB of PRG): what a trace of the vectors costs;
#   - random bytes with a code/data log that marks every other run of
#     bytes as code: entries all over PRG, the heaviest case;
#   - 4 MiB of code the trace reaches (UxROM: the fixed bank switches each
#     of the 254 others in and calls it), some 1.4 million instructions,
#     alone and with its own log, written by the trace itself;
#   - a 64 MiB ROM of random bytes (of which the trace places 32 MiB, the
#     most its boards address) with a log that marks every other byte as
#     code: 16 million entries, the worst case for memory;
#   - the same with the run first (the default), and 4,000 frames of it;
#   - the ROMs in a folder given as the second argument, if any, with
#     the trace alone and with 4,000 frames of the run.
#
# usage: bench/trace.sh [BUILD] [ROM_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$root/bench/work
mkdir -p "$work"
map=$build/kovrel-map
python3 - "$work" <<'PY'
import os, random, sys
random.seed(29)
work = sys.argv[1]
prg = bytearray(random.getrandbits(8) for _ in range(256 * 16384))
# NES 2.0: 256 banks of 16 KiB (byte 9's low nibble holds the 9th bit), mapper 4.
header = bytes([0x4E, 0x45, 0x53, 0x1A, 0x00, 0x00, 0x40, 0x08, 0x00, 0x01, 0, 0, 0, 0, 0, 0])
open(os.path.join(work, "random-4m.nes"), "wb").write(header + prg)
log = bytearray(len(prg))
for i in range(len(prg)):
    if (i // 7) % 2 == 0:
        log[i] = 0x01 | ((i // 8192) % 4 << 2)
open(os.path.join(work, "random-4m.cdl"), "wb").write(log)
# The page's benchmark ROM of traced code, the same bytes.
banks = 255
prg = bytearray([0xEA]) * (banks * 0x4000)
run = bytes([0xBD, 0x00, 0x03, 0x8D, 0x07, 0x20, 0xE8, 0x18, 0x69, 0x01, 0xA8])
for bank in range(banks - 1):
    at = bank * 0x4000
    end = at
    while end + len(run) < at + 0x3FFF:
        prg[end:end + len(run)] = run
        end += len(run)
    prg[end] = 0x60
fixed = (banks - 1) * 0x4000
at = fixed
for bank in range(banks - 1):
    prg[at:at + 8] = bytes([0xA9, bank, 0x8D, 0x00, 0xC0, 0x20, 0x00, 0x80])
    at += 8
loop = 0xC000 + at - fixed
prg[at:at + 4] = bytes([0x4C, loop & 0xFF, loop >> 8, 0x40])
irq = loop + 3
prg[fixed + 0x3FFA:fixed + 0x4000] = bytes([irq & 0xFF, irq >> 8, 0x00, 0xC0, irq & 0xFF, irq >> 8])
header = bytes([0x4E, 0x45, 0x53, 0x1A, banks, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0])
open(os.path.join(work, "traced-4m.nes"), "wb").write(header + prg)
# NES 2.0, mapper 4, PRG as an exponent: 2^26 bytes.
size = 1 << 26
header = bytes([0x4E, 0x45, 0x53, 0x1A, 26 << 2, 0x00, 0x40, 0x08, 0x00, 0x0F, 0, 0, 0, 0, 0, 0])
open(os.path.join(work, "random-64m.nes"), "wb").write(header + random.randbytes(size))
open(os.path.join(work, "random-64m.cdl"), "wb").write(bytes([1, 0]) * (size // 2))
PY
"$map" --cdl -o "$work/traced-4m.cdl" "$work/traced-4m.nes"
measure() {  # measure NAME ARGS...
    local name=$1; shift
    local line
    line=$( { /usr/bin/time -f '%e %U %S %M' "$map" "$@" > /dev/null; } 2>&1 | tail -1)
    read -r wall user sys rss <<<"$line"
    printf '%-36s wall %6.3f s  cpu %6.3f s  peak %7d KiB\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$rss"
}
# The trace alone (--no-run), as before the run, then with the run.
measure "4 MiB random, MMC3" --no-run --cdl "$work/random-4m.nes"
measure "4 MiB random, with a dense log" --no-run --cdl --with-cdl "$work/random-4m.cdl" "$work/random-4m.nes"
measure "4 MiB of traced code" --no-run --cdl "$work/traced-4m.nes"
measure "4 MiB of traced code, with its log" --no-run --cdl --with-cdl "$work/traced-4m.cdl" "$work/traced-4m.nes"
measure "64 MiB random, every other byte logged" --no-run --cdl --with-cdl "$work/random-64m.cdl" "$work/random-64m.nes"
measure "4 MiB random, run first" --cdl "$work/random-4m.nes"
measure "4 MiB of traced code, run first" --cdl "$work/traced-4m.nes"
measure "4 MiB of traced code, run 4000 frames" --frames 4000 --cdl "$work/traced-4m.nes"
if [ -n "${2:-}" ]; then
    for rom in "$2"/*.nes; do
        measure "$(basename "$rom"), trace alone" --no-run --cdl "$rom"
        measure "$(basename "$rom"), run 4000 frames" --frames 4000 --cdl "$rom"
    done
fi
