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

require_test_tools "npm test"
export HIVEKIT_SOAK_MS=${HIVEKIT_SOAK_MS:-30000}

status=0
{ quick_stages && run_stage "JavaScript suites" bash scripts/test/js.sh; } || status=1
stage_table "npm test" || status=1
exit "$status"
