# Sourced by wine.sh: Wine 10 from Debian 13 (trixie), in a chroot made once
# into the cache folder, beside the packages of node.exe it runs. Wine 8 cannot
# start node.exe 24 and later (V8 stops in SegmentedTable::InitializeTable), and
# starts the others less reliably.
#
# Each Wine program runs in a mount namespace of its own, in which /proc is
# mounted in the chroot and the repository, the cache, /tmp and the working
# folder are bound at their own paths: the mounts end with the program, killed
# or not, and never meet those of another stage that uses the same chroot at once.

hivekit_cache=${XDG_CACHE_HOME:-$HOME/.cache}/hivekit
wine_repository=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
wine_chroot=$hivekit_cache/wine10-trixie
wine_chroot_suite=trixie
wine_chroot_mirror=http://deb.debian.org/debian

# Why no chroot can be made here, or nothing when one can.
wine_chroot_missing() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "making and entering a chroot needs root"
  elif [ ! -x "$wine_chroot/usr/lib/wine/wine64" ] && ! command -v debootstrap >/dev/null; then
    echo "debootstrap is not installed (apt-get install debootstrap)"
  elif ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null; then
    echo "no mount namespace can be made here (unshare -m)"
  fi
}

# exec_in_wine_chroot ROOT COMMAND...: becomes COMMAND run inside ROOT, in the
# working folder it is started from (chroot itself starts in /). The process
# stays the same one throughout, so that timeout and kill reach the program.
exec_in_wine_chroot() {
  local root=$1 bound inside=
  shift
  local binds=("$wine_repository" "$hivekit_cache" /tmp)
  for bound in "${binds[@]}"; do
    case "$PWD/" in "$bound"/*) inside=1 ;; esac
  done
  [ -n "$inside" ] || binds+=("$PWD")
  exec unshare -m --propagation private -- /bin/sh -ec '
    root=$1 work=$2 count=$3
    shift 3
    mount -t proc proc "$root/proc"
    while [ "$count" -gt 0 ]; do
      mkdir -p "$root$1"
      mount --bind "$1" "$root$1"
      shift
      count=$((count - 1))
    done
    exec chroot "$root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$work" "$@"
  ' exec_in_wine_chroot "$root" "$PWD" "${#binds[@]}" "${binds[@]}" "$@"
}

in_wine_chroot() {
  local root=$1
  shift
  exec env wine_repository="$wine_repository" hivekit_cache="$hivekit_cache" \
    unshare -m --propagation private -- /bin/sh -ec '
    root=$1 work=$2
    shift 2
    mount -t proc proc "$root/proc"
    for bound in "$wine_repository" "$hivekit_cache" /tmp "$work"; do
      case "$work" in "$wine_repository"/* | "$hivekit_cache"/* | /tmp/*) [ "$bound" = "$work" ] && continue ;; esac
      [ "$bound" = "$work" ] && { [ "$work" = "$wine_repository" ] || [ "$work" = "$hivekit_cache" ]; } && continue
      mkdir -p "$root$bound"
      mount --bind "$bound" "$root$bound"
    done
    exec chroot "$root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$work" "$@"
  ' exec_in_wine_chroot "$root" "$PWD" "$@"
}

in_wine_chroot() { (exec_in_wine_chroot "$@"); }

# Makes the chroot when it is not made yet: in a temporary folder, renamed when
# whole, so that a set-up cut short leaves nothing that looks usable. One stage
# at a time makes it; another waits for it. Its output goes to $1.
make_wine_chroot() {
  local log=$1 made
  [ -x "$wine_chroot/usr/lib/wine/wine64" ] && return 0
  mkdir -p "$hivekit_cache"
  exec 9>"$hivekit_cache/wine10-trixie.lock"
  flock 9
  if [ ! -x "$wine_chroot/usr/lib/wine/wine64" ]; then
    echo "Wine 10: making the Debian 13 chroot $wine_chroot, once (about 30 s; log in $log)"
    made=$(mktemp -d "$hivekit_cache/wine10-trixie.new-XXXXXX")
    # The folder goes if the set-up fails; nothing is mounted in it by then,
    # since the mounts lived in the namespace of the program that made them.
    if debootstrap --variant=minbase "$wine_chroot_suite" "$made" "$wine_chroot_mirror" >"$log" 2>&1 &&
      in_wine_chroot "$made" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends wine64 >>"$log" 2>&1 &&
      in_wine_chroot "$made" apt-get clean >>"$log" 2>&1 &&
      [ -x "$made/usr/lib/wine/wine64" ]; then
      rm -rf "$wine_chroot"
      mv "$made" "$wine_chroot"
    else
      rm -rf --one-file-system "$made"
    fi
  fi
  flock -u 9
  exec 9>&-
  [ -x "$wine_chroot/usr/lib/wine/wine64" ]
}

# The same Wine with 32-bit support, for a 32-bit node.exe: neither Debian 12's
# Wine 8 nor Debian 13's Wine 10 runs 32-bit programs in the 64-bit Wine alone
# (the new WoW64 mode is not built), so a copy of the chroot above gets
# Debian's i386 architecture and wine32 (about 20 s and 0.8 GB more), beside
# it, once: the chroot above stays as other stages use it.
wine_chroot_i386=$hivekit_cache/wine10-trixie-i386

make_wine_chroot_i386() {
  local log=$1 made
  [ -x "$wine_chroot_i386/usr/lib/wine/wine" ] && return 0
  make_wine_chroot "$log" || return 1
  exec 9>"$hivekit_cache/wine10-trixie-i386.lock"
  flock 9
  if [ ! -x "$wine_chroot_i386/usr/lib/wine/wine" ]; then
    echo "Wine 10 with 32-bit support: making $wine_chroot_i386 from a copy of $wine_chroot, once" \
      "(about 20 s; log in $log)"
    made=$(mktemp -d "$hivekit_cache/wine10-trixie-i386.new-XXXXXX")
    if cp -a "$wine_chroot/." "$made" >>"$log" 2>&1 &&
      in_wine_chroot "$made" dpkg --add-architecture i386 >>"$log" 2>&1 &&
      in_wine_chroot "$made" apt-get update >>"$log" 2>&1 &&
      in_wine_chroot "$made" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends wine32:i386 >>"$log" 2>&1 &&
      in_wine_chroot "$made" apt-get clean >>"$log" 2>&1 &&
      [ -x "$made/usr/lib/wine/wine" ]; then
      mv -T "$made" "$wine_chroot_i386"
    else
      rm -rf --one-file-system "$made"
    fi
  fi
  flock -u 9
  exec 9>&-
  [ -x "$wine_chroot_i386/usr/lib/wine/wine" ]
}

# Writes the two wrappers that run the chroot's wine64 and wineserver64 into
# folder $1 and names them in $wine and $wineserver; $2 names another chroot
# than $wine_chroot (the one with 32-bit support).
use_wine_chroot() {
  local folder=$1 root=${2:-$wine_chroot} program
  mkdir -p "$folder"
  for program in wine64 wineserver64; do
    cat >"$folder/$program.new-$$" <<EOF
#!/usr/bin/env bash
# $program of $root, run inside it.
source "$wine_repository/scripts/wine/chroot.sh"
exec_in_wine_chroot "$root" /usr/lib/wine/$program "\$@"
EOF
    chmod +x "$folder/$program.new-$$"
    mv "$folder/$program.new-$$" "$folder/$program"  # whole, for a stage running beside
  done
  wine=$folder/wine64
  wineserver=$folder/wineserver64
  # What Wine runs to start another Windows program, inside the chroot.
  wine_loader=/usr/lib/wine/wine64
}
