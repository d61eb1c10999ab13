#!/usr/bin/env bash
# Runs every test: the type declarations first (quick, and needing no build);
# then builds the addon when its sources are newer than the build, and runs the
# native suites (CTest), the compile of the tree against musl, the Windows half
# under Wine, the JavaScript suites under Windows Node.js and Wine against the
# Windows addon, the builds for Electron (from the packed package,
# @electron/rebuild, the Windows addon for an Electron target under Wine), and
# the JavaScript suites
# (node --test) under the node on PATH, the default line, then under every other
# pinned Node.js line; then the native and JavaScript suites again under the
# sanitizers and valgrind, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/js-suites.sh
source scripts/test/lib/stale-build.sh

# A clone where npm install has not run has none of the tools below: say so,
# rather than let npx look for a package of the same name elsewhere.
for tool in tsc attw; do
  if [[ ! -x node_modules/.bin/$tool ]]; then
    echo "npm test: node_modules/.bin/$tool is missing: run npm install first" >&2
    exit 1
  fi
done

# The declarations as a strict TypeScript project uses them, through both entries,
# and the packed package under every module resolution.
npx --no-install tsc -p test/types
npx --no-install attw --pack . --format ascii

if build_is_stale; then node scripts/build/build.js; fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-native -j "$jobs" >/dev/null
ctest --test-dir build-native --output-on-failure -j "$jobs"
node scripts/test/musl.js

bash scripts/test/windows-half.sh
bash scripts/test/windows-js.sh
bash scripts/test/electron.sh

# The report as it goes, then one summary line.
suites_started=$SECONDS
default_version=$(node -p process.versions.node)
js_stream=1 run_js_suites build-lines/logs/default node ||
  { echo "JavaScript suites under Node.js $default_version: FAILED: $(js_counts)"; exit 1; }
echo "JavaScript suites under Node.js $default_version (node on PATH, the default line): $(js_counts);" \
  "$((SECONDS - suites_started)) s"
bash scripts/test/node-lines.sh

bash scripts/test/sanitizers.sh
bash scripts/test/fuzz.sh
bash scripts/test/prebuilds.sh
