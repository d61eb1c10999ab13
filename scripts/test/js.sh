#!/usr/bin/env bash
# The JavaScript suites (node --test over test/js/) under the node on PATH, the
# default line, against the default build: the report as it goes, then one
# summary line; the logs in build-lines/logs/default/. The lock soak of
# 48.lock-soak.test.js lasts HIVEKIT_SOAK_MS, 30 s unless set (npm run test:all
# gives it its full 180 s here). `bash scripts/test/js.sh test/js/2*.test.js`
# runs the files named.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/js-suites.sh
source scripts/test/lib/stale-build.sh

[ "$#" -eq 0 ] || js_suites=("$@")
export HIVEKIT_SOAK_MS=${HIVEKIT_SOAK_MS:-30000}
if build_is_stale; then node scripts/build/build.js; fi

started=$SECONDS
version=$(node -p process.versions.node)
js_stream=1 run_js_suites build-lines/logs/default node ||
  { echo "JavaScript suites under Node.js $version: FAILED: $(js_counts)"; exit 1; }
echo "JavaScript suites under Node.js $version (node on PATH, the default line): $(js_counts);" \
  "soak $((HIVEKIT_SOAK_MS / 1000)) s; $((SECONDS - started)) s"
