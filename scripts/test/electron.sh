#!/usr/bin/env bash
# Builds for Electron, as its users make them (test/electron/): the package
# packed once, from a copy of the tree without its builds, and installed from
# the tarball into empty projects; builds for an Electron target against
# header servers on the loopback (and against ones that cannot serve),
# @electron/rebuild under Node.js 22, and the Windows addon built here for an
# Electron target, loaded under Wine by a renamed node.exe. One summary line,
# and one line per build with its time and the registration of the file it
# made. The cases that need what is missing here (Wine, the cross toolchain,
# Node.js 22) skip with one line saying why.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/js-suites.sh
source scripts/test/lib/tree-copy.sh
source scripts/wine/wine.sh
wine_stage="Electron builds"

out=build-electron
logs=$out/logs
started=$SECONDS
rm -rf "$out"
mkdir -p "$logs"

missing=$(wine_missing)
[ -n "$missing" ] || missing=$(node scripts/build/windows-addon/build.js --missing)
if [ -z "$missing" ]; then
  # node.exe exits with code 216 in a prefix that says Windows 7, as a new one does.
  start_wine_prefix "$PWD/$out/wine-prefix"
  run_logged "$logs/wineboot.log" timeout 120 "$wine" wineboot --init
  run_logged "$logs/winecfg.log" timeout 60 "$wine" winecfg /v win10
  export HIVEKIT_TEST_WINE=$wine
else
  export HIVEKIT_TEST_NO_WINE=$missing
fi

# Packed from a copy of the tree as a clone has it: no prebuilds, whatever the
# prebuild stage running beside this one has made so far.
copy_tree "$out/tree"
HIVEKIT_TEST_TARBALL=$PWD/$out/$(cd "$out/tree" && npm pack --pack-destination .. --silent | tail -1)
export HIVEKIT_TEST_TARBALL

js_suites=(test/electron/*.test.js)
if ! run_js_suites "$logs" node; then
  echo "---- the Electron builds (exit status $js_status):"
  js_failures "$logs"
  echo "Electron builds: FAILED: $(js_counts) (logs in $logs)"
  exit 1
fi
# What each build took and what its file registers, from the suites' reports.
sed -n 's/^ *# build: /  build: /p' "$logs/results.tap"
sed -n 's/^ *ok [0-9]* - \(.*\) # SKIP \(.*\)$/  skipped: \1: \2/p' "$logs/results.tap"
echo "Electron builds: $(js_counts); $((SECONDS - started)) s"
