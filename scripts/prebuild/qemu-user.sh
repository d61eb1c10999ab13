#!/usr/bin/env bash
# Fetches Debian 12's qemu-user-static with apt-get download and unpacks its
# qemu-aarch64-static with dpkg-deb into
# $XDG_CACHE_HOME/hivekit/qemu-user-static-<version>, installing nothing and
# registering no binfmt handler on the host, for the prebuild stage's runs of
# the linux-arm64 prebuilds. Prints the path of that emulator (a static
# program, which runs in any namespace).
set -euo pipefail
source "$(dirname "$0")/isolated-apt.sh"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/hivekit
isolated_apt_init "$cache/.bookworm-apt" "deb $debian_archive bookworm main" \
  "deb $debian_archive bookworm-updates main" "deb $debian_security bookworm-security main"
version=$(apt-cache "${apt_options[@]}" policy qemu-user-static | sed -n 's/^  Candidate: //p')
[ -n "$version" ] && [ "$version" != "(none)" ] || { echo "Debian's archive lists no qemu-user-static" >&2; exit 1; }
out=$cache/qemu-user-static-${version//:/_}
emulator=$out/usr/bin/qemu-aarch64-static
if [ -e "$out/.made" ]; then echo "$emulator"; exit 0; fi

work=$cache/.qemu-debs
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get "${apt_options[@]}" -qq download "qemu-user-static=$version" 2>"$work/download.log") ||
  { cat "$work/download.log" >&2; echo "apt-get download qemu-user-static=$version failed" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
# Of its emulators, only the one the stage runs.
dpkg-deb --fsys-tarfile "$work"/qemu-user-static_*.deb | tar -x -C "$out" ./usr/bin/qemu-aarch64-static
[ -x "$emulator" ] || { echo "qemu-user-static $version has no $emulator" >&2; exit 1; }
echo "qemu-user-static $version" >"$out/.made"
rm -rf "$work"
echo "$emulator"
