#!/usr/bin/env bash
# The JavaScript suites on Windows, as our users load the addon: builds the
# Windows registry.node for every pinned Node.js line (scripts/build/windows-addon/),
# then runs test/js/ under each line's node.exe that starts under Wine, with the
# package pointed at that line's addon (HIVEKIT_ADDON), against Wine's registry.
# One summary line per node.exe. Skipped, with one line saying why, when Wine
# or the cross toolchain is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/js-suites.sh

out=build-win-addon
logs=$out/logs
started=$SECONDS
source scripts/wine/wine.sh
wine_stage="Windows JS suites"

missing=$(wine_missing)
[ -n "$missing" ] || missing=$(node scripts/build/windows-addon/build.js --missing)
[ -z "$missing" ] || skip_stage "$missing"

node scripts/build/windows-addon/build.js
rm -rf "$logs"
mkdir -p "$logs"

# node.exe exits with code 216 in a prefix that says Windows 7, as a new one does.
start_wine_prefix "$PWD/$out/wine-prefix"
run_logged "$logs/wineboot.log" timeout 120 "$wine" wineboot --init
run_logged "$logs/winecfg.log" timeout 60 "$wine" winecfg /v win10
wine_version=$("$wine" --version 2>/dev/null || echo wine)

# The Windows form of a path here: Wine's drive Z: is the root.
windows_path() { echo "Z:${1//\//\\}"; }

# The helper that stores what Wine's reg.exe cannot (a value's exact bytes) and
# sets a key's access, for the suites' fixtures.
if [ -z "$(mingw_missing)" ]; then
  run_logged "$logs/set_value.log" "${wine_compiler/g++/gcc}" -municode -O2 -Wall -Wextra -Werror \
    -o "$out/set_value.exe" test/support/windows/set_value.c -ladvapi32
  export HIVEKIT_SET_VALUE
  HIVEKIT_SET_VALUE=$(windows_path "$PWD/$out/set_value.exe")
else
  echo "Windows JS suites: fixtures through Wine's reg import only: $(mingw_missing)"
fi

clear_host_node_settings

# A line runs its suites only where its node.exe starts every time: one that
# starts now and then (node.exe 24 under Wine 8) crashes in the suites instead.
start_checks=3
starts_reliably() {
  local exe=$1 log=$2 check start_status
  for check in $(seq "$start_checks"); do
    start_status=0
    timeout 120 "$wine" "$exe" -e 'process.exit(0)' </dev/null >"$log" 2>&1 || start_status=$?
    if [ "$start_status" -ne 0 ]; then
      start_reason=$(grep -m1 -o 'Fatal process out of memory: [A-Za-z:]*' "$log" | sed 's/^/V8: /' ||
        true)
      start_reason="${start_reason:-exit status $start_status}, at start $check of $start_checks"
      return 1
    fi
  done
}

failed_lines=()
declare -A not_started=()  # the lines whose node.exe does not start reliably, by the reason
ran=0
mapfile -t hosts < <(node scripts/node-lines/hosts.js windows)
for host in "${hosts[@]}"; do
  read -r line version exe <<<"$host"
  dir=$logs/$line
  mkdir -p "$dir"
  # Standard output and error go to files: through a pipe, console.log fails with EBADF.
  if ! starts_reliably "$exe" "$dir/start.log"; then
    not_started[$start_reason]+="${not_started[$start_reason]:+, }$version"
    continue
  fi
  ran=$((ran + 1))
  line_failed=
  suite_started=$SECONDS
  # What it prints goes to files too, as js_stream is not set.
  if ! HIVEKIT_ADDON=$(windows_path "$PWD/$out/$line/registry.node") run_js_suites "$dir" \
    timeout 1800 "$wine" "$exe"; then
    echo "---- the JavaScript suites under node.exe $version (exit status $js_status):"
    js_failures "$dir"
    line_failed=1
  fi
  echo "Windows JS suites under node.exe $version ($wine_version): $(js_counts);" \
    "$((SECONDS - suite_started)) s"
  renamed='the addon loads and works in a copy of the host under another name'
  if grep -Eq "^ *ok [0-9]+ - $renamed\$" "$dir/results.tap"; then
    echo "  renamed host: node.exe $version copied as hivekit-test-app.exe loads the addon and answers"
  else
    echo "  renamed host: FAILED under node.exe $version (test/js/14.host-name.test.js)"
    line_failed=1
  fi
  [ -z "$line_failed" ] || failed_lines+=("$version")
  # The skipped cases, by reason, once for the first line that ran.
  if [ "$ran" -eq 1 ]; then
    sed -n 's/^ *ok [0-9]* - .* # SKIP \(.*\)$/\1/p' "$dir/results.tap" | sort | uniq -c |
      sed -E 's/^ *1 (.*)$/  skipped on Windows: 1 case: \1/
        s/^ *([0-9]+) (.*)$/  skipped on Windows: \1 cases: \2/'
  fi
done

for reason in "${!not_started[@]}"; do
  echo "Windows JS suites not run under node.exe ${not_started[$reason]}: node.exe does not start" \
    "reliably under $wine_version ($reason); the addon is built and linked only"
done
if [ "${#failed_lines[@]}" -ne 0 ] || [ "$ran" -eq 0 ]; then
  echo "Windows JS suites: FAILED under ${#failed_lines[@]} of $ran node.exe lines" \
    "(${failed_lines[*]:-none ran}; logs in $logs)"
  exit 1
fi
echo "Windows JS suites: done in $((SECONDS - started)) s"
