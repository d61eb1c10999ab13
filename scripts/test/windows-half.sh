#!/usr/bin/env bash
# The Windows half of the tests: cross-builds the core, the Windows platform
# layer and the shared native suites with MinGW-w64, runs them under Wine
# against its own registry and converters, and checks that the JavaScript-facing
# layer (src/addon/registry.cc) compiles for Windows against the Node.js headers and NAN.
# Skipped, with one line saying why, when Wine or the cross compiler is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-win
fixtures=test/fixtures/values
# Fixtures Wine's reg.exe cannot import, each with the reason; under Wine
# fixtures_test stores their bytes through the registry operations instead.
declare -A reg_import_skips=(
  [sz-1-byte]="Wine's reg.exe (8 and 10) crashes on 1-byte hex(1) data"
)
started=$SECONDS
source scripts/wine/wine.sh
wine_stage="Windows half"
compiler=$wine_compiler

missing=$(wine_missing)
[ -n "$missing" ] || missing=$(mingw_missing)
[ -z "$missing" ] || skip_stage "$missing"

mkdir -p "$build"
logs=$build/logs
rm -rf "$logs"
mkdir -p "$logs"

jobs=$(nproc 2>/dev/null || echo 2)
run_logged "$logs/configure.log" cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_logged "$logs/build.log" cmake --build "$build" -j "$jobs"

# The addon's own unit as node-gyp would compile it for Windows, syntax only
# (there is no Windows node.lib to link against here), with the standard
# hivekit.gypi chooses for these headers.
# The headers are those the addon build used: beside this Node.js, as Debian
# installs them, or in node-gyp's download cache.
node_version=$(node -p process.versions.node)
node_headers=
for candidate in "$(dirname "$(node -p process.execPath)")/../include/node" \
  "${XDG_CACHE_HOME:-$HOME/.cache}/node-gyp/$node_version/include/node"; do
  if [ -f "$candidate/node.h" ]; then
    node_headers=$candidate
    break
  fi
done
[ -n "$node_headers" ] || { echo "Windows half: FAILED: no Node.js $node_version headers found"; exit 1; }
nan=node_modules/nan
[ -f "$nan/nan.h" ] || { echo "Windows half: FAILED: $nan/nan.h is missing (run npm ci)"; exit 1; }
standard=$(node -p "require('./scripts/build/gyp-files').cxxStandard(process.versions.modules)")
run_logged "$logs/registry-syntax.log" "$compiler" -std="$standard" -fsyntax-only -Wall -Wextra -Werror \
  -Isrc -isystem "$node_headers" -isystem "$nan" \
  -DBUILDING_NODE_EXTENSION -DNODE_GYP_MODULE_NAME=registry -DWIN32_LEAN_AND_MEAN -D_HAS_EXCEPTIONS=0 \
  src/addon/registry.cc
echo "Windows half: src/addon/registry.cc compiles for Windows (MinGW-w64, Node.js $node_version headers, NAN)"

# A fresh Wine prefix for every run, inside the build folder.
start_wine_prefix "$PWD/$build/wine-prefix"
run_logged "$logs/wineboot.log" timeout 120 "$wine" wineboot --init

# The fixtures go in with Wine's own reg.exe, as the stand-in's go in with
# hivekit import, before any suite runs.
imported=0
for fixture in "$fixtures"/*.reg; do
  [ -e "$fixture" ] || continue
  name=$(basename "$fixture" .reg)
  if [ -n "${reg_import_skips[$name]+set}" ]; then
    echo "Windows half: $name.reg not imported: ${reg_import_skips[$name]}"
    continue
  fi
  run_logged "$logs/import.log" timeout 60 "$wine" reg import "$(realpath "$fixture")"
  imported=$((imported + 1))
done

# Each suite's results, one line per test as CTest lists them on the other
# side, then its GoogleTest summary.
failed=0
passed=0
skipped=0
for exe in "$build"/test/native/*_test.exe; do
  name=$(basename "$exe" .exe)
  log=$logs/$name.log
  status=0
  # Windows programs end their lines with CR LF.
  timeout 120 "$wine" "$exe" 2>&1 | tr -d '\r' >"$log" || status=${PIPESTATUS[0]}
  tests=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log")
  if [ "$status" -ne 0 ] || [ -z "$tests" ]; then
    echo "---- $name (exit status $status) under Wine:"
    cat "$log"
    failed=$((failed + 1))
    continue
  fi
  suite_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log")
  suite_skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\},.*/\1/p' "$log")
  passed=$((passed + ${suite_passed:-0}))
  skipped=$((skipped + ${suite_skipped:-0}))
  echo "$name under Wine:"
  { grep -E '^\[ +(OK|SKIPPED) +\] .* \([0-9]+ ms\)$' "$log" || true; } | sed 's/^/  /'
  grep -E '^\[==========\] [0-9]+ tests? from .* ran|^\[  (PASSED  |SKIPPED )\] [0-9]+ tests?[.,]' "$log" |
    sed 's/^/  /'
done

wine_version=$("$wine" --version 2>/dev/null || echo wine)
if [ "$failed" -ne 0 ]; then
  echo "Windows half: FAILED: $failed suite(s) failed under $wine_version (logs in $logs)"
  exit 1
fi
skipped_note=
[ "$skipped" -eq 0 ] || skipped_note=", $skipped skipped"
echo "Windows half: $passed tests passed$skipped_note under $wine_version;" \
  "$imported .reg fixtures imported with reg import; $((SECONDS - started)) s"
