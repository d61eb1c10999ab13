#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, sqlite3.h) for the prebuilt addons
# from Debian's source package of the SQLite that the system's libsqlite3-dev
# is (Debian 12's 3.40.1 with Debian's patches), into the cache outside the clone:
# $XDG_CACHE_HOME/hivekit/sqlite-<version>/. Prints that folder. Needs tclsh,
# with which SQLite's build makes the amalgamation.
set -euo pipefail
source "$(dirname "$0")/isolated-apt.sh"

# The version of the system's libsqlite3-dev, which a build from source uses;
# when the archive no longer has it, the newest it has.
version=${HIVEKIT_SQLITE_VERSION:-$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/hivekit
if [ -n "$version" ] && [ -e "$cache/sqlite-$version/.made" ]; then echo "$cache/sqlite-$version"; exit 0; fi
command -v tclsh >/dev/null || { echo "tclsh is not installed (apt-get install tcl)" >&2; exit 1; }

isolated_apt_init "$cache/.sqlite-apt" "deb-src $debian_archive bookworm main" \
  "deb-src $debian_security bookworm-security main"
available=$(apt-cache "${apt_options[@]}" showsrc sqlite3 | sed -n 's/^Version: //p' | sort -V)
[ -n "$available" ] || { echo "Debian's archive lists no source package sqlite3" >&2; exit 1; }
grep -qxF -- "$version" <<<"$available" || version=$(tail -1 <<<"$available")
out=$cache/sqlite-$version
if [ -e "$out/.made" ]; then echo "$out"; exit 0; fi

work=$cache/.sqlite-source
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get "${apt_options[@]}" -qq source "sqlite3=$version" >/dev/null 2>"$work/source.log") ||
  { cat "$work/source.log" >&2; echo "apt-get source sqlite3=$version failed" >&2; exit 1; }
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*' | head -1)
(cd "$source_dir" && ./configure >"$work/configure.log" 2>&1 && make -j"$(nproc)" sqlite3.c >"$work/make.log" 2>&1) ||
  { tail -20 "$work/configure.log" "$work/make.log" >&2; echo "making sqlite3.c failed" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
cp "$source_dir/sqlite3.c" "$source_dir/sqlite3.h" "$out/"
echo "sqlite3 $version (Debian's source package, with its patches)" >"$out/.made"
rm -rf "$work"
echo "$out"
