#!/usr/bin/env bash
# Runs the command-line tests against a kovrel cross-built for another
# processor, under qemu-user: the same listings, byte for byte, exit statuses
# and messages as the native build's, and the pause at a real terminal.
#
# usage: tools/cross-tests.sh ARCH [LINUX_BUILD] [CROSS_BUILD]
#        ARCH: aarch64 or s390x; defaults: build, build-ARCH
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:?usage: tools/cross-tests.sh ARCH [LINUX_BUILD] [CROSS_BUILD]}
tests=$(realpath "${2:-$root/build}")/tests/kovrel_tests
cross=$(realpath "${3:-$root/build-$arch}")
[ -x "$tests" ] || { echo "no test binary at $tests" >&2; exit 1; }
[ -f "$cross/kovrel" ] || { echo "no $arch build at $cross/kovrel" >&2; exit 1; }
command -v "qemu-$arch" >/dev/null || { echo "no qemu-$arch (Debian: qemu-user)" >&2; exit 1; }

# The tests run a program by its path, so the emulator goes in front of the
# cross-built one through a small script of our own.
wrapper="$cross/kovrel-under-qemu"
printf '#!/bin/sh\nexec qemu-%s -L /usr/%s-linux-gnu %s "$@"\n' "$arch" "$arch" "$cross/kovrel" > "$wrapper"
chmod +x "$wrapper"

# The example, byte for byte as the native build lists it.
native_listing=$(mktemp)
trap 'rm -f "$native_listing"' EXIT
"$(dirname "$tests")/../kovrel" "$root/examples/hello.nes" > "$native_listing" || true
if cmp <("$wrapper" "$root/examples/hello.nes" || true) "$native_listing"; then
    echo "$arch: the example's listing is identical to the native one"
else
    echo "$arch: the example's listing differs from the native one"
    exit 1
fi

# Left out: the limits on memory and stack (they would hold the emulator
# itself, which needs far more than the program).
KOVREL_TEST_PROGRAM="$wrapper" "$tests" --gtest_filter='-*memory_limit.*:small_stack.*' --gtest_brief=1
