#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) for the prebuilt addons
# from Debian's source package of the SQLite that the system's libsqlite3-dev
# is (3.40.1 with Debian's patches), into the cache outside the clone:
# $XDG_CACHE_HOME/hivekit/sqlite-<version>/. Prints that folder. Needs tclsh,
# with which SQLite's build makes the amalgamation.
set -euo pipefail
source "$(dirname "$0")/isolated-apt.sh"

version=${HIVEKIT_SQLITE_VERSION:-3.40.1-2+deb12u2}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/hivekit
out=$cache/sqlite-$version
if [ -e "$out/.made" ]; then echo "$out"; exit 0; fi
command -v tclsh >/dev/null || { echo "tclsh is not installed (apt-get install tcl)" >&2; exit 1; }

work=$cache/.sqlite-source
rm -rf "$work"
mkdir -p "$work"
isolated_apt_init "$cache/.sqlite-apt" "deb-src $debian_archive bookworm main" \
  "deb-src $debian_security bookworm-security main"
(cd "$work" && apt-get "${apt_options[@]}" -qq source "sqlite3=$version" >/dev/null 2>"$work/source.log") ||
  { cat "$work/source.log" >&2; echo "apt-get source sqlite3=$version failed" >&2; exit 1; }
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -1)
(cd "$source_dir" && ./configure >"$work/configure.log" 2>&1 && make -j"${npm_config_jobs:-$(nproc)}" sqlite3.c >"$work/make.log" 2>&1) ||
  { tail -20 "$work/configure.log" "$work/make.log" >&2; echo "making sqlite3.c failed" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cp "$source_dir/sqlite3.c" "$source_dir/sqlite3.h" "$out/"
echo "sqlite3 $version (Debian's source package, with its patches)" >"$out/.made"
rm -rf "$work"
echo "$out"
