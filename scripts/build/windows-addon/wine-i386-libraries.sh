#!/usr/bin/env bash
# Wine's import libraries for i386 Windows, whose names the ia32 addon's import
# libraries are made from (toolchain.js): Debian's i386 libwine-dev of the version whose headers are installed here,
# fetched with apt-get download over an apt of its own that knows only i386
# packages (it leaves the host's apt, and its architectures, as they were), and
# unpacked with dpkg-deb into $XDG_CACHE_HOME/hivekit/libwine-dev-i386-<version>,
# of which only the import libraries the addon needs are kept. Prints that folder.
set -euo pipefail
source "$(dirname "$0")/../../prebuild/isolated-apt.sh"

cache=${XDG_CACHE_HOME:-$HOME/.cache}/hivekit
version=$(dpkg-query -W -f='${Version}' libwine-dev)
out=$cache/libwine-dev-i386-$version
libraries=(libadvapi32.a libkernel32.a libmsvcrt.a)
if [ -e "$out/.made" ]; then echo "$out"; exit 0; fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/.libwine-dev-i386-XXXXXX")
trap 'rm -rf "$work"' EXIT
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
apt_dir=$cache/.$release-i386-apt
mkdir -p "$apt_dir"
echo 'APT::Architecture "i386";' >"$apt_dir/i386.conf"
export APT_CONFIG=$apt_dir/i386.conf
isolated_apt_init "$apt_dir" "deb $debian_archive $release main"
(cd "$work" && apt-get "${apt_options[@]}" -qq download "libwine-dev=$version" 2>"$work/download.log") ||
  { cat "$work/download.log" >&2; echo "apt-get download of i386 libwine-dev $version from $release failed" >&2; exit 1; }
dpkg-deb -x "$work"/libwine-dev_*.deb "$work/unpacked"
mkdir -p "$work/kept"
for library in "${libraries[@]}"; do
  cp "$work/unpacked/usr/lib/i386-linux-gnu/wine/i386-windows/$library" "$work/kept/"
done
echo "${libraries[*]}" >"$work/kept/.made"
# Whole or not at all; another build may have made it meanwhile.
mv -T "$work/kept" "$out" 2>/dev/null || [ -e "$out/.made" ]
echo "$out"
