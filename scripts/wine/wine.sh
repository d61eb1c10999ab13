# Sourced by the scripts that run Windows programs under Wine: finds the Wine
# loader, its server and the MinGW-w64 compiler, and makes a fresh prefix.

wine_compiler=x86_64-w64-mingw32-g++-posix

# Debian's wine64 package installs its loader beside the libraries, not on PATH.
wine=$(command -v wine64 || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
# The server that belongs to that loader; Debian's /usr/bin/wineserver wrapper
# would add -p0 and end it after every program.
wineserver=
for candidate in "$(dirname "${wine:-.}")/wineserver64" "$(dirname "${wine:-.}")/wineserver"; do
  if [ -x "$candidate" ]; then
    wineserver=$candidate
    break
  fi
done
[ -n "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver || true)
wine_loader=$wine

# Wine 10 from a Debian 13 chroot in the cache folder, made at the first stage
# that needs it, where this machine allows; the host's Wine otherwise, said in
# one line. HIVEKIT_HOST_WINE=1 keeps the host's.
source "$(dirname "${BASH_SOURCE[0]}")/chroot.sh"
if [ -z "${HIVEKIT_HOST_WINE:-}" ]; then
  mkdir -p build-wine
  chroot_missing=$(wine_chroot_missing)
  if [ -z "$chroot_missing" ] && make_wine_chroot build-wine/chroot.log; then
    use_wine_chroot "$PWD/build-wine/bin"
  else
    echo "Wine 10 (Debian 13 chroot in $wine_chroot) not used:" \
      "${chroot_missing:-its set-up failed (build-wine/chroot.log)};" \
      "the host's ${wine:+$("$wine" --version 2>/dev/null) }is used"
  fi
fi

# Why Windows programs cannot run here, or nothing when they can.
wine_missing() {
  if [ -z "$wine" ]; then
    echo "wine64 is not installed (apt-get install wine64)"
  elif [ -z "$wineserver" ]; then
    echo "wineserver is not installed (apt-get install wine64)"
  fi
}

# Why the MinGW-w64 cross build cannot be made here, or nothing when it can.
mingw_missing() {
  command -v "$wine_compiler" >/dev/null ||
    echo "$wine_compiler is not installed (apt-get install g++-mingw-w64-x86-64)"
}

# Makes a fresh prefix at $1 with one server up for the whole run (each Wine
# process would otherwise start its own); stop_wine ends the server and waits
# for it before the prefix is removed.
start_wine_prefix() {
  wine_prefix=$1
  export WINEPREFIX=$wine_prefix WINEARCH=win64 WINEDEBUG=-all WINELOADER=$wine_loader
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
  rm -rf "$wine_prefix"
  mkdir -p "$wine_prefix"
  trap stop_wine EXIT
  "$wineserver" -p
}

stop_wine() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$wine_prefix"
}

# For the test stages run under Wine, each of which names itself in wine_stage
# ("Windows half") before it calls these.
# skip_stage REASON: says why the stage does not run here, and ends it well.
skip_stage() {
  echo "$wine_stage skipped: $1"
  exit 0
}

# run_logged LOG COMMAND...: runs a step with its output in LOG; when the step
# fails, prints the log and fails the stage.
run_logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "$wine_stage: FAILED: $*"
    exit 1
  fi
}

# node.exe runs as on a Windows machine: with none of the npm configuration that
# npm test hands its scripts (npm_config_node_gyp names the host's node-gyp, for
# one), so that the counts are the same however a stage is started, and without
# this machine's certificate file, which node.exe warns it cannot load.
clear_host_node_settings() {
  while read -r name; do unset "$name"; done < <(compgen -e | grep '^npm_' || true)
  unset NODE_EXTRA_CA_CERTS
}
