#!/usr/bin/env bash
# npm run test:all, everything (what .ci/run runs): the stages of npm test, one
# after another, then every other stage side by side, each against what only
# it tests:
#   JavaScript suites   under the node on PATH, with the lock soak's full 180 s
#   Windows half        the native suites cross-built, under Wine
#   Windows JS suites   every suite under each line's node.exe and Wine
#   Electron builds     the packed package built for Electron targets
#   Node.js lines       each other line builds the addon from source, -Werror
#   Sanitizers          ASan and UBSan, native and JavaScript; valgrind
#   Fuzzing             the .reg parser and the text codec, bounded
#   Prebuild stage      the prebuilds, installed from the tarball, under every
#                       line, glibc 2.31's loader, qemu-user and Wine
# As many stages run at once as half the CPUs, one at a time on two
# (HIVEKIT_TEST_STAGES sets how many); the longest start first. Each stage's
# output is shown whole when it ends, with its time; the run ends with the
# table of them all. A failed stage lets the others finish, then fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/stages.sh

require_test_tools "npm run test:all"
cpus=$(nproc 2>/dev/null || echo 2)
at_once=${HIVEKIT_TEST_STAGES:-$((cpus / 2))}
[ "$at_once" -ge 1 ] 2>/dev/null || at_once=1
# The soak runs its full length once, in the default line's run; every other
# run of the suites, a shorter one.
full_soak=${HIVEKIT_SOAK_MS:-180000}
export HIVEKIT_SOAK_MS=${HIVEKIT_SOAK_MS:-30000}

status=0
if quick_stages; then
  echo "==== $at_once stages at once from here on ($cpus CPUs)"
  # The longest first.
  side_by_side=(
    "Prebuild stage|bash scripts/test/prebuilds.sh"
    "JavaScript suites|env HIVEKIT_SOAK_MS=$full_soak bash scripts/test/js.sh"
    "Sanitizers|bash scripts/test/sanitizers.sh"
    "Windows half|bash scripts/test/windows-half.sh"
    "Electron builds|bash scripts/test/electron.sh"
    "Windows JS suites|bash scripts/test/windows-js.sh"
    "Fuzzing|bash scripts/test/fuzz.sh"
    "Node.js lines|bash scripts/test/node-lines.sh"
  )
  for stage in "${side_by_side[@]}"; do
    while [ "$(stages_running)" -ge "$at_once" ]; do end_stage || status=1; done
    read -r -a command <<<"${stage#*|}"
    start_stage "${stage%%|*}" "${command[@]}"
  done
  while [ "$(stages_running)" -gt 0 ]; do end_stage || status=1; done
else
  status=1
fi
stage_table "npm run test:all" || status=1
exit "$status"
