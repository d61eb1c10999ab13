#!/usr/bin/env bash
# npm test, the everyday run: the type declarations, the default build when a
# source is newer than it, the native suites (CTest), the format of the C++
# sources, the layers of src/, the compile of the tree against musl, and the
# JavaScript suites under the node on PATH with a 30 s lock soak
# (HIVEKIT_SOAK_MS sets it). One stage
# after another, each timed; the first that fails ends the run. At the end, the
# table of the stages' times. npm run test:all (all.sh) runs these and the
# stages that take longer: Wine, Electron, the other lines, the sanitizers,
# fuzzing and the prebuilds.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/stages.sh

require_npm_tools "npm test"
for tool in cmake ctest; do
  command -v "$tool" >/dev/null ||
    { echo "npm test: $tool is not installed (Debian: apt-get install cmake)" >&2; exit 1; }
done
export HIVEKIT_SOAK_MS=${HIVEKIT_SOAK_MS:-30000}

everyday_stages() {
  run_stage "Types" bash scripts/test/types.sh &&
    run_stage "Addon build" bash scripts/test/build.sh &&
    run_stage "Native suites" bash scripts/test/native.sh &&
    run_stage "C++ format" bash scripts/test/format.sh &&
    run_stage "Source layers" bash scripts/test/layers.sh &&
    run_stage "musl compile" node scripts/test/musl.js &&
    run_stage "JavaScript suites" bash scripts/test/js.sh
}
status=0
everyday_stages || status=1
stage_table "npm test" || status=1
exit "$status"
