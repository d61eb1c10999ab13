# Sourced by the test commands (everyday.sh for npm test, all.sh for npm run
# test:all): runs their stages, each timed, its output in build-test/logs/, and
# prints the table of the stages' times at the end.
#
# A stage is a command that prints what it did and exits 0, or says why it
# failed and exits non-zero; one that cannot run here says so in its last line,
# as "<stage> skipped: <why>", and exits 0: it counts as skipped.

stage_logs=build-test/logs
stage_names=()
stage_results=()
stage_seconds=()
stage_starts=()              # when each began, in seconds from the first
declare -A stage_index=()    # a stage running in the background, by its process
stages_started=$SECONDS

# require_npm_tools COMMAND: a clone where npm install has not run has none of
# the development tools: says so, naming COMMAND, and ends the run before
# anything is made, rather than let npx look for a package of the same name
# elsewhere.
require_npm_tools() {
  local tool
  for tool in tsc attw; do
    if [[ ! -x node_modules/.bin/$tool ]]; then
      echo "$1: node_modules/.bin/$tool is missing: run npm install first" >&2
      exit 1
    fi
  done
}

# require_test_tools COMMAND: what every test command needs before its first
# stage: npm install's tools, then CMake and CTest for the native suites.
require_test_tools() {
  require_npm_tools "$1"
  local tool
  for tool in cmake ctest; do
    command -v "$tool" >/dev/null ||
      { echo "$1: $tool is not installed (Debian: apt-get install cmake)" >&2; exit 1; }
  done
}

# quick_stages: the short stages both test commands begin with, one after
# another; the first that fails ends them.
quick_stages() {
  run_stage "Types" bash scripts/test/types.sh &&
    run_stage "Addon build" bash scripts/test/build.sh &&
    run_stage "Native suites" bash scripts/test/native.sh &&
    run_stage "C++ format" bash scripts/test/format.sh &&
    run_stage "Source layers" bash scripts/test/layers.sh &&
    run_stage "musl compile" node scripts/test/musl.js
}

# The log file of a stage, from its name ("Windows half" -> windows-half.log).
stage_log() {
  local name=${1,,}
  name=${name//[^a-z0-9.]/-}
  while [[ $name == *--* ]]; do name=${name//--/-}; done
  echo "$stage_logs/$name.log"
}

# add_stage NAME: a stage begins; its index is left in stage_at.
add_stage() {
  stage_at=${#stage_names[@]}
  stage_names+=("$1")
  stage_results+=(running)
  stage_seconds+=(0)
  stage_starts+=($((SECONDS - stages_started)))
}

# record_stage INDEX STATUS: notes how a stage ended, from its status and its
# log's last line.
record_stage() {
  local at=$1 status=$2 result=passed
  if [ "$status" -ne 0 ]; then
    result=failed
  elif tail -n 1 "$(stage_log "${stage_names[$at]}")" | grep -Eq '^[^:]+ skipped: '; then
    result=skipped
  fi
  stage_results[$at]=$result
  stage_seconds[$at]=$((SECONDS - stages_started - ${stage_starts[$at]}))
  echo "==== ${stage_names[$at]}: $result in $(minutes "${stage_seconds[$at]}")"
}

# run_stage NAME COMMAND...: runs a stage in the foreground, its output shown
# as it goes, and ends with a line of its result and time. Fails when it did.
run_stage() {
  local name=$1 status=0
  shift
  mkdir -p "$stage_logs"
  add_stage "$name"
  echo "==== $name"
  "$@" </dev/null 2>&1 | tee "$(stage_log "$name")" || status=$?
  record_stage "$stage_at" "$status"
  [ "$status" -eq 0 ]
}

# start_stage NAME COMMAND...: starts a stage in the background, its output to
# its log; end_stage shows it when it ends.
start_stage() {
  local name=$1
  shift
  mkdir -p "$stage_logs"
  add_stage "$name"
  "$@" </dev/null >"$(stage_log "$name")" 2>&1 &
  stage_index[$!]=$stage_at
}

# end_stage: waits for one of the stages started in the background to end,
# then prints its output whole and a line of its result and time. Fails when
# that stage did.
end_stage() {
  local pid status=0 at
  wait -n -p pid "${!stage_index[@]}" || status=$?
  at=${stage_index[$pid]}
  unset "stage_index[$pid]"
  echo "==== ${stage_names[$at]}"
  cat "$(stage_log "${stage_names[$at]}")"
  record_stage "$at" "$status"
  [ "$status" -eq 0 ]
}

# How many stages are running in the background.
stages_running() { echo "${#stage_index[@]}"; }

# 95 -> "1 min 35 s"; 7 -> "7 s".
minutes() {
  if [ "$1" -ge 60 ]; then
    echo "$(($1 / 60)) min $(($1 % 60)) s"
  else
    echo "$1 s"
  fi
}

# stage_table COMMAND: the table of every stage run, its result, when it
# began and how long it took, then the whole run's time and one closing line
# of the counts; fails when a stage failed.
stage_table() {
  local command=$1 i passed=0 failed=0 skipped=0 width=5
  for i in "${!stage_names[@]}"; do
    [ "${#stage_names[$i]}" -le "$width" ] || width=${#stage_names[$i]}
  done
  echo
  printf "%-${width}s  %-7s  %-13s  %s\n" stage result began took
  for i in "${!stage_names[@]}"; do
    printf "%-${width}s  %-7s  %-13s  %s\n" "${stage_names[$i]}" "${stage_results[$i]}" \
      "$(minutes "${stage_starts[$i]}")" "$(minutes "${stage_seconds[$i]}")"
    case ${stage_results[$i]} in
      passed) passed=$((passed + 1)) ;;
      skipped) skipped=$((skipped + 1)) ;;
      *) failed=$((failed + 1)) ;;
    esac
  done
  echo "$command: $(minutes $((SECONDS - stages_started))) in all, on $(nproc 2>/dev/null || echo '?') CPUs" \
    "(logs in $stage_logs/)"
  echo "stages: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
