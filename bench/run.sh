#!/usr/bin/env bash
# Speed, CPU time and memory of kovrel, against `cat` of its own listing.
#
# cat moves the same bytes to the same place and does nothing else, so it is
# the floor. Commands are timed by bench/alternate, one run of each in turn,
# so that the drift of a busy or virtual machine falls on all of them alike;
# what is printed is the median wall time with the spread (min-max), and the
# median CPU time (user + system).
#
# 1. ROMs of the sizes people have (16 KiB to 1 MiB, made here of random
#    documented instructions, so that every byte is listed), start-up
#    included: kovrel/cat for each, to /dev/null and to a file, and the
#    median over the sizes.
# 2. An 8 MiB stream, to each of the three places a listing goes:
#      pipe       read from a pipe, as `kovrel ... | less` would
#      file       a file in bench/work, as `kovrel ... > game.asm`
#      /dev/null  what is left is the formatting's own cost (and cat's reading)
#    with kovrel also confined to one core (taskset -c 0): the CPU time it
#    takes over that run's shows what the writing thread costs.
# 3. The same stream with every core busy with other work, against the
#    one-core run.
# 4. Bodies just past the first mebibyte to /dev/null, where the formatting
#    thread may start: against the one-core run, CPU time and wall time.
# 5. 64 MiB to /dev/null (the formatting thread) and to a file (the writing
#    thread), by kind of input: random instructions, two on which decodings
#    a byte or two apart never fall in step (all $2C; a pattern of 11
#    bytes), and code mixed with tables of $2C in stretches short and long.
#    Against the one-core run: CPU time and wall time.
# 6. Peak resident memory on a 64 MiB stream.
#
# The machine's state (cores, load average before and after) is printed
# first and last: compare figures only between quiet runs.
#
# usage: bench/run.sh [RUNS]   (default 20; BUILD=dir for another build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-bench}
runs=${1:-20}
work=$root/bench/work
mkdir -p "$work"
trap 'rm -f "$work"/*.nes "$work"/*.asm' EXIT

command -v taskset >/dev/null ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq util-linux; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j --target kovrel make_stream peak_rss alternate >/dev/null
kovrel=$build/kovrel
alternate=$build/bench/alternate

echo "machine: $(nproc) cores usable; load average $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each command"

# measure DESTINATION COMMAND... (commands apart by --): a line of
# "median min max cpu" for each, in ms
measure() {
    local dest=$1
    shift
    case $dest in
        file) dest=$work/out.asm ;;
        null) dest=/dev/null ;;
    esac
    "$alternate" "$runs" "$dest" "$@"
}

echo
echo "ROMs of common sizes, start-up included: kovrel -s ROM against cat of its listing"
ratios_null=()
ratios_file=()
for size in 16K 24K 40K 64K 128K 256K 512K 1024K; do
    "$build/bench/make_stream" "$size" > "$work/rom.nes"
    "$kovrel" -s "$work/rom.nes" > "$work/rom.asm" || true
    line="$(printf '%6s' "$size")"
    for dest in null file; do
        { read -r k _ _ kc; read -r c _ _ _; } < <(measure "$dest" -- "$kovrel" -s "$work/rom.nes" -- cat "$work/rom.asm")
        ratio=$(awk -v k="$k" -v c="$c" 'BEGIN { printf "%.2f", k / c }')
        [ "$dest" = null ] && ratios_null+=("$ratio") || ratios_file+=("$ratio")
        line+=$(printf '   %-4s kovrel %6.2f ms (cpu %6.2f)  cat %6.2f ms  ratio %s' "$dest" "$k" "$kc" "$c" "$ratio")
    done
    echo "$line"
done
median_of() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
echo "median ratio over the sizes: /dev/null $(median_of "${ratios_null[@]}"), file $(median_of "${ratios_file[@]}")"

echo
"$build/bench/make_stream" 8 > "$work/big.nes"
"$kovrel" -s "$work/big.nes" > "$work/big.asm" || true
echo "8 MiB stream: listing of $(stat -c %s "$work/big.asm") bytes, $(wc -l < "$work/big.asm") lines"
echo "             kovrel: median (min-max) cpu    | one core: median cpu | cat: median |  wall/cat  cpu/one-core  wall/one-core"
for dest in pipe file null; do
    # To a file cat hands the copy to the kernel (copy_file_range); dd copies
    # through its own memory with read and write, as any program that makes
    # its text must: that floor is shown too.
    {
        read -r k kmin kmax kc
        read -r o _ _ oc
        read -r c _ _ _
        read -r dd _ _ _
    } < <(measure "$dest" -- "$kovrel" -s "$work/big.nes" -- taskset -c 0 "$kovrel" -s "$work/big.nes" \
        -- cat "$work/big.asm" -- dd if="$work/big.asm" bs=1M status=none)
    awk -v d="$dest" -v k="$k" -v kmin="$kmin" -v kmax="$kmax" -v kc="$kc" -v o="$o" -v oc="$oc" -v c="$c" 'BEGIN {
        printf "%-9s %6.1f ms (%5.1f-%5.1f) %6.1f | %6.1f ms %6.1f | %6.1f ms  |  %5.2f     %5.2f         %5.2f\n",
               d, k, kmin, kmax, kc, o, oc, c, k / c, kc / oc, k / o }'
    if [ "$dest" = file ]; then
        awk -v k="$k" -v dd="$dd" 'BEGIN { printf "          against dd bs=1M (%.1f ms): %.2f\n", dd, k / dd }'
    fi
done

# A busy machine: a busy loop on every core while kovrel runs.
echo
echo "every core busy with other work: kovrel against its one-core run"
busy=()
for _ in $(seq "$(nproc)"); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done
sleep 1
for dest in file null; do
    { read -r k kmin kmax kc; read -r o _ _ oc; } < <(measure "$dest" -- "$kovrel" -s "$work/big.nes" \
        -- taskset -c 0 "$kovrel" -s "$work/big.nes")
    awk -v d="$dest" -v k="$k" -v kmin="$kmin" -v kmax="$kmax" -v kc="$kc" -v o="$o" -v oc="$oc" 'BEGIN {
        printf "%-9s %6.1f ms (%5.1f-%5.1f) cpu %6.1f | one core %6.1f ms cpu %6.1f | wall/one-core %.2f\n",
               d, k, kmin, kmax, kc, o, oc, k / o }'
done
kill "${busy[@]}"
wait "${busy[@]}" 2>/dev/null || true

echo
echo "just past the first mebibyte, to /dev/null, start-up included: kovrel against its one-core run"
for size in 1040K 1536K 2048K 3072K 4096K; do
    "$build/bench/make_stream" "$size" > "$work/edge.nes"
    { read -r k kmin kmax kc; read -r o _ _ oc; } < <(measure null -- "$kovrel" -s "$work/edge.nes" \
        -- taskset -c 0 "$kovrel" -s "$work/edge.nes")
    awk -v d="$size" -v k="$k" -v kmin="$kmin" -v kmax="$kmax" -v kc="$kc" -v o="$o" -v oc="$oc" 'BEGIN {
        printf "%-8s %6.2f ms (%5.2f-%5.2f) cpu %6.2f | one core %6.2f ms cpu %6.2f | cpu/one-core %.2f  wall/one-core %.2f\n",
               d, k, kmin, kmax, kc, o, oc, kc / oc, k / o }'
done

echo
echo "64 MiB by kind of input, to /dev/null and to a file: kovrel against its one-core run"
echo "(mix CODE TABLE: CODE of random instructions, then TABLE of \$2C, over and over)"
for kind in random 2c pattern "mix 4096K 200K" "mix 1024K 1024K" "mix 64K 16K" "mix 16K 100K"; do
    # shellcheck disable=SC2086 # the kind's words are make_stream's arguments
    "$build/bench/make_stream" 64 $kind > "$work/kind.nes"
    for dest in null file; do
        { read -r k kmin kmax kc; read -r o _ _ oc; } < <(measure "$dest" -- "$kovrel" -s "$work/kind.nes" \
            -- taskset -c 0 "$kovrel" -s "$work/kind.nes")
        awk -v d="$kind" -v to="$dest" -v k="$k" -v kmin="$kmin" -v kmax="$kmax" -v kc="$kc" -v o="$o" -v oc="$oc" 'BEGIN {
            printf "%-16s %-4s %6.1f ms (%5.1f-%5.1f) cpu %6.1f | one core %6.1f ms cpu %6.1f | cpu/one-core %.2f  wall/one-core %.2f\n",
                   d, to, k, kmin, kmax, kc, o, oc, kc / oc, k / o }'
    done
done

"$build/bench/make_stream" 64 > "$work/huge.nes"
echo
echo "peak memory on a 64 MiB stream: $("$build/bench/peak_rss" "$kovrel" -s "$work/huge.nes") KiB"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
