#!/usr/bin/env bash
# Makes the Debian 11 sysroot the Linux prebuilds are built against, so that
# they need no newer glibc than 2.31's symbols allow (at most GLIBC_2.28 is
# checked): libc6 and libc6-dev 2.31, libstdc++-10-dev, libgcc-10-dev and
# linux-libc-dev from bullseye, and the runtime libraries a Node.js needs to run
# on that glibc in the prebuild stage (libstdc++6, libgcc-s1, libatomic1),
# fetched with apt-get download and unpacked with dpkg-deb into
# $XDG_CACHE_HOME/hivekit/sysroot-bullseye (amd64, the default) or
# sysroot-bullseye-<ARCH> for `sysroot.sh ARCH`, a Debian architecture (arm64).
# Prints that folder.
# (libc.so and its kin are linker scripts that name their libraries by absolute
# path, which a linker given --sysroot looks for inside the sysroot.)
set -euo pipefail
source "$(dirname "$0")/isolated-apt.sh"

arch=${1:-amd64}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/hivekit
suffix=$([ "$arch" = amd64 ] || echo "-$arch")
out=$cache/sysroot-bullseye$suffix
packages=(libc6 libc6-dev libstdc++-10-dev libgcc-10-dev libgcc-s1 linux-libc-dev libstdc++6 libatomic1)
if [ -e "$out/.made" ] && [ "$(cat "$out/.made")" = "relative links: ${packages[*]}" ]; then echo "$out"; exit 0; fi

work=$cache/.sysroot-debs$suffix
rm -rf "$work"
mkdir -p "$work"
if [ "$arch" = amd64 ]; then
  isolated_apt_init "$cache/.bullseye-apt" "deb $debian_archive bullseye main" \
    "deb $debian_security bullseye-security main"
else
  # bullseye-security answers 404 for the other architectures' lists: the
  # point release's main serves them alone.
  apt_architecture=$arch isolated_apt_init "$cache/.bullseye-apt$suffix" "deb $debian_archive bullseye main"
fi
(cd "$work" && apt-get "${apt_options[@]}" -qq download "${packages[@]/%/:$arch}" 2>"$work/download.log") ||
  { cat "$work/download.log" >&2; echo "apt-get download from bullseye failed: ${packages[*]}" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$out"; done
# Links that name an absolute path (/lib64/ld-linux-x86-64.so.2 does) would
# lead out of the sysroot: each is made relative, to its file inside it.
find "$out" -type l -lname '/*' | while read -r link; do
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$out$(readlink "$link")")" "$link"
done
echo "relative links: ${packages[*]}" >"$out/.made"
rm -rf "$work"
echo "$out"
