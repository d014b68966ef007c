#!/usr/bin/env bash
# Checks the manual page, `cmake --install` and the Debian package made by
# cpack: lintian's verdict on it, and the package unpacked into a scratch
# root and run from there.
#
# usage: tools/package-tests.sh [BUILD]   (default: build-deb, configured
#        with -DKOVREL_STATIC_RUNTIME=OFF as a Debian package is)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build-deb}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {  # check NAME COMMAND...: runs COMMAND, reports it by NAME
    local name=$1; shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

usage_text() {
    printf '%s\n' \
        "6502 disassembler (NES) by the kovrel developers (kovrel-dev@example.org)" \
        "[ver .5]" \
        "" \
        "Usage:   kovrel [-s] [-p] file" \
        "" \
        "Optional switches:" \
        "         -s    skip iNES header" \
        "         -p    pause after each instruction" \
        "" \
        "Redirect the output to a file using '>'. I.E.:"
    printf '%s' "kovrel -s plomkit.nes > plomkit.asm"
}

# The manual page: no warnings, every section there.
man_warnings() { [ -z "$(groff -man -Tutf8 -ww -z "$root/man/kovrel.1" 2>&1)" ]; }
check "man page renders without warnings" man_warnings
map_man_warnings() { [ -z "$(groff -man -Tutf8 -ww -z "$root/man/kovrel-map.1" 2>&1)" ]; }
check "kovrel-map's man page renders without warnings" map_man_warnings
man_sections() {
    local text
    text=$(MANWIDTH=80 man -l "$root/man/kovrel.1" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" EXAMPLES NOTES BUGS AUTHORS \
        "REPORTING BUGS" COPYRIGHT "SEE ALSO"; do
        grep -qx "$section" <<<"$text" || { echo "  no section $section"; return 1; }
    done
}
check "man page has its sections" man_sections

# cmake --install.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check "install puts bin/kovrel" test -x "$scratch/prefix/bin/kovrel"
check "install puts bin/kovrel-map" test -x "$scratch/prefix/bin/kovrel-map"
installed_map_page() { cmp -s "$root/man/kovrel-map.1" <(gzip -dc "$scratch/prefix/share/man/man1/kovrel-map.1.gz"); }
check "install puts share/man/man1/kovrel-map.1.gz" installed_map_page
check "install puts kovrel-map's bash completion" \
    cmp -s "$root/completions/kovrel-map.bash" "$scratch/prefix/share/bash-completion/completions/kovrel-map"
installed_man_page() { cmp -s "$root/man/kovrel.1" <(gzip -dc "$scratch/prefix/share/man/man1/kovrel.1.gz"); }
check "install puts share/man/man1/kovrel.1.gz" installed_man_page
check "install puts the bash completion" \
    cmp -s "$root/completions/kovrel.bash" "$scratch/prefix/share/bash-completion/completions/kovrel"
for doc in README.md copyright changelog.gz; do
    check "install puts share/doc/kovrel/$doc" test -s "$scratch/prefix/share/doc/kovrel/$doc"
done
man_from_prefix() { MANPATH="$scratch/prefix/share/man" man -w kovrel >/dev/null 2>&1; }
check "man finds the installed page through MANPATH" man_from_prefix
check "install leaves lintian's notes to the package" test ! -e "$scratch/prefix/share/lintian"

# A second install, into a prefix whose name has odd characters and that
# holds someone else's files, for the uninstall checks after the package.
odd="$scratch/odd prefix; [x] 'q' \$y"
mkdir -p "$odd/share/doc/other" "$odd/bin"
echo other > "$odd/share/doc/other/README"
cmake --install "$build" --prefix "$odd" >/dev/null

# The package, unpacked and run.
(cd "$build" && rm -f kovrel_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kovrel_*.deb)
dpkg-deb --info "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
check "package name" test "$(field Package)" = kovrel
check "package version" test "$(field Version)" = 0.5
check "package section" test "$(field Section)" = devel
dpkg-deb -x "$deb" "$scratch/root"
packaged="$scratch/root/usr/bin/kovrel"
# Debian's way: the package uses the system's shared C++ runtime.
shared_runtime() { readelf -d "$packaged" | grep -q 'NEEDED.*libstdc++'; }
check "packaged kovrel uses the shared C++ runtime" shared_runtime
check "package holds the manual page, compressed" test -f "$scratch/root/usr/share/man/man1/kovrel.1.gz"
check "package holds the bash completion" test -f "$scratch/root/usr/share/bash-completion/completions/kovrel"
check "package holds the copyright file" test -f "$scratch/root/usr/share/doc/kovrel/copyright"
check "package holds lintian's notes on it" test -f "$scratch/root/usr/share/lintian/overrides/kovrel"
debian_changelog() { gzip -dc "$scratch/root/usr/share/doc/kovrel/changelog.gz" | dpkg-parsechangelog -l - -S Version | grep -qx 0.5; }
check "package changelog is a Debian changelog of version 0.5" debian_changelog
# Debian's own checks, pedantic and informational tags included: any tag fails.
lintian_clean() {
    local tags
    tags=$(lintian --pedantic -I "$deb" 2>&1 | grep -v '^running with root privileges')
    [ -z "$tags" ] || { echo "$tags" | sed 's/^/  /'; return 1; }
}
check "lintian --pedantic -I finds nothing" lintian_clean
no_arguments() {
    local status=0
    "$packaged" >"$scratch/out" 2>&1 || status=$?
    [ "$status" = 1 ] && cmp -s "$scratch/out" <(usage_text)
}
check "packaged kovrel without arguments prints the usage, status 1" no_arguments
same_listing() {
    cmp -s <("$packaged" "$root/examples/hello.nes" || true) <("$build/kovrel" "$root/examples/hello.nes" || true)
}
check "packaged kovrel lists the example as the build does" same_listing
same_map() { cmp -s <("$scratch/root/usr/bin/kovrel-map" "$root/examples/hello.nes") <("$build/kovrel-map" "$root/examples/hello.nes"); }
check "packaged kovrel-map writes the example's info file as the build does" same_map
check "package holds kovrel-map's manual page" test -f "$scratch/root/usr/share/man/man1/kovrel-map.1.gz"

# The uninstall target, after the package was made in the same build folder:
# exactly what the last install put in its prefix, and the folders it made.
cmake --build "$build" --target uninstall >/dev/null
left_in_odd_prefix() {
    local left
    left=$(cd "$odd" && find . | sort | tr '\n' ' ')
    [ "$left" = ". ./bin ./share ./share/doc ./share/doc/other ./share/doc/other/README " ] ||
        { echo "  left: $left"; return 1; }
}
check "uninstall removes what the install put in the prefix, and only that" left_in_odd_prefix
check "uninstall leaves the first prefix alone" test -x "$scratch/prefix/bin/kovrel"
check "uninstall leaves the package's staging alone" test -n "$(ls "$build"/kovrel_*.deb)"
uninstall_twice() { ! cmake --build "$build" --target uninstall >/dev/null 2>&1; }
check "uninstall with nothing installed says so and fails" uninstall_twice

[ "$failures" = 0 ] || { echo "$failures package check(s) failed"; exit 1; }
echo "package checks: all passed"
