#!/bin/sh
# Rebuilds hello.nes from hello.s with ca65 and ld65 (Debian package cc65).
set -e
cd "$(dirname "$0")"
ca65 hello.s -o hello.o
ld65 -C hello.cfg hello.o -o hello.nes
rm -f hello.o
