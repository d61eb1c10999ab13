# Sourced by the scripts that run the JavaScript suites: their files, named one
# by one because Node.js 22 and 24 take a folder given to --test for a module to
# load, and run_js_suites, which runs them all under one node and counts what
# its TAP report says.
js_suites=(test/js/*.test.js)

# A count from the closing lines of a TAP report, e.g. "# pass 57".
tap_count() { sed -n "s/^# $1 \([0-9]*\)$/\1/p" "$2" | tail -1; }

# run_js_suites LOGS COMMAND...: runs every suite with COMMAND, a node (or
# timeout, Wine and a node.exe), as many files at once as there are CPUs. The
# readable report and what the run prints go to LOGS/report.log and
# LOGS/run.log, or to standard output when js_stream is set; the TAP report,
# without carriage returns, to LOGS/results.tap. Leaves the exit status in
# js_status and the counts in js_passed, js_failed and js_skipped, and succeeds
# when the run ended well and every test that ran passed.
run_js_suites() {
  local logs=$1 report=$1/report.log jobs
  shift
  jobs=$(nproc 2>/dev/null || echo 2)
  mkdir -p "$logs"
  # File descriptor 3 is where the run prints.
  if [ -n "${js_stream:-}" ]; then
    report=stdout
    exec 3>&1
  else
    exec 3>"$logs/run.log"
  fi
  js_status=0
  "$@" --test --test-concurrency="$jobs" --test-reporter=tap --test-reporter-destination="$logs/tap.log" \
    --test-reporter=spec --test-reporter-destination="$report" "${js_suites[@]}" </dev/null >&3 2>&1 ||
    js_status=$?
  exec 3>&-
  tr -d '\r' <"$logs/tap.log" >"$logs/results.tap" 2>/dev/null || true
  js_passed=$(tap_count pass "$logs/results.tap")
  js_failed=$(tap_count fail "$logs/results.tap")
  js_skipped=$(tap_count skipped "$logs/results.tap")
  [ "$js_status" -eq 0 ] && [ -n "$js_passed" ] && [ "${js_failed:-1}" -eq 0 ]
}

# The counts of the last run, as "N passed, N failed, N skipped".
js_counts() { echo "${js_passed:-0} passed, ${js_failed:-0} failed, ${js_skipped:-0} skipped"; }

# What a failed run left to read: the failing tests from LOGS/report.log and the
# end of LOGS/run.log (neither is there when the run went to standard output).
js_failures() {
  tr -d '\r' <"$1/report.log" 2>/dev/null | sed -n '/failing tests:/,$p' | head -200 || true
  tail -20 "$1/run.log" 2>/dev/null | tr -d '\r' || true
}
