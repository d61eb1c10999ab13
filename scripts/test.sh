#!/usr/bin/env bash
# Runs every test: the type declarations first (quick, and needing no build);
# then builds the addon when its sources are newer than the build, and runs the
# native suites (CTest), the Windows half under Wine, the JavaScript suites under
# Windows Node.js and Wine against the Windows addon, and the JavaScript suites
# (node --test); then the native and JavaScript suites again
# under the sanitizers and valgrind, and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

# The declarations as a strict TypeScript project uses them, through both entries,
# and the packed package under every module resolution.
npx --no-install tsc -p test/types
npx --no-install attw --pack . --format ascii

addon=$(node -p "require('./lib/built').addon")
if [ ! -f "$addon" ] || [ -n "$(find src binding.gyp hivekit.gypi -newer "$addon" -print -quit)" ]; then
  node scripts/build.js
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-native -j "$jobs" >/dev/null
ctest --test-dir build-native --output-on-failure -j "$jobs"

bash scripts/test-windows.sh
bash scripts/test-windows-addon.sh

node --test --test-concurrency="$jobs" test/js/

bash scripts/test-sanitizers.sh
bash scripts/test-fuzz.sh
