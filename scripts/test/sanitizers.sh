#!/usr/bin/env bash
# Runs the tests again under the memory checkers, each of which must report nothing:
# 1. the native suites built with AddressSanitizer and UndefinedBehaviorSanitizer
#    (build-asan/), leak detection on;
# 2. the JavaScript suites against an addon built with both sanitizers, loaded into
#    an ordinary node with LD_PRELOAD of the sanitizer runtimes. The addon is built
#    in a copy of the tree (build-asan/addon/) so that build/ stays as it is. Leak
#    detection is off there: node itself does not free everything at exit;
# 3. the native suites of build-native/ (built by scripts/test/native.sh) under valgrind
#    memcheck: no error and no definitely lost byte.
# Every sanitizer report goes to a file in build-asan/reports/; any file there fails
# the run, whether or not the process that wrote it failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/js-suites.sh
source scripts/test/lib/tree-copy.sh
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)

reports=$root/build-asan/reports
rm -rf "$reports"
mkdir -p "$reports"
chmod 1777 "$reports"  # some tests run processes as another user
asan_common="log_path=$reports/asan:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"

fail_on_reports() {
  if [ -n "$(ls -A "$reports")" ]; then
    echo "test-sanitizers: $1 produced sanitizer reports:" >&2
    cat "$reports"/* >&2
    exit 1
  fi
}

stage() { echo "test-sanitizers: $1 (${SECONDS} s so far)"; }

# 1. Native suites under ASan and UBSan.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHIVEKIT_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs" >/dev/null
ASAN_OPTIONS="$asan_common:detect_leaks=1" ctest --test-dir build-asan --output-on-failure -j "$jobs"
fail_on_reports "the native suites"
stage "native suites under ASan and UBSan clean"

# 2. JavaScript suites against the sanitized addon.
copy=build-asan/addon
copy_tree "$copy"
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
(cd "$copy" && CFLAGS="$sanitize" CXXFLAGS="$sanitize" LDFLAGS="-fsanitize=address,undefined" \
  node scripts/build/build.js >"$root/build-asan/addon-build.log" 2>&1) ||
  { cat build-asan/addon-build.log >&2; exit 1; }
ldd "$(node -p "require('./$copy/lib/built').addon")" | grep -q libasan ||
  { echo "test-sanitizers: the addon in $copy is not sanitized" >&2; exit 1; }
runtimes="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# The lock soak, which the default run gives its full length, briefly here.
js_started=$SECONDS
cd "$copy"
js_ok=1
run_js_suites "$root/build-asan/js" env LD_PRELOAD="$runtimes" ASAN_OPTIONS="$asan_common:detect_leaks=0" \
  HIVEKIT_SOAK_MS="${HIVEKIT_SOAK_MS:-30000}" node || js_ok=
cd "$root"
if [ -z "$js_ok" ]; then
  echo "---- the JavaScript suites against the sanitized addon (exit status $js_status):"
  js_failures build-asan/js
fi
fail_on_reports "the JavaScript suites"
[ -n "$js_ok" ] || { echo "test-sanitizers: the JavaScript suites failed: $(js_counts)" >&2; exit 1; }
stage "JavaScript suites against the sanitized addon clean: $(js_counts) in $((SECONDS - js_started)) s"

# 3. valgrind memcheck over the native suites, one process per suite executable.
# The probe processes that some suites start run natively here; the sanitized
# build above covers them.
suites=$(find build-native/test/native -maxdepth 1 -type f -name '*_test' -perm -u+x | sort)
if [ -z "$suites" ]; then
  echo "test-sanitizers: no native suites in build-native/; run bash scripts/test/native.sh first" >&2
  exit 1
fi
logs=build-asan/valgrind
rm -rf "$logs"
mkdir -p "$logs"
memcheck() {
  local suite=$1 name
  name=$(basename "$suite")
  # The fixtures suite reads the .reg fixtures, which CTest imports for it.
  if [ "$name" = fixtures_test ]; then
    HIVEKIT_STORE="$root/$logs/$name.db" "$root/build-native/hivekit" import \
      "$root"/test/fixtures/values/*.reg || { echo "valgrind: $name: import failed" >&2; return 1; }
  fi
  # Bounded, so that a suite that hangs under valgrind fails the stage, named,
  # rather than holding the whole run.
  HIVEKIT_STORE="$root/$logs/$name.db" timeout --kill-after=10 1200 \
    valgrind --tool=memcheck --vgdb=no --error-exitcode=99 \
    --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --log-file="$root/$logs/$name.%p.log" "$suite" --gtest_brief=1 >"$logs/$name.out" 2>&1 || {
    echo "valgrind: $name failed (exit status $?; 124: still running after 1200 s)" >&2
    cat "$logs/$name.out" "$logs/$name".*.log >&2
    return 1
  }
  awk -v name="$name" '/ERROR SUMMARY:/ { processes++; errors += $4 }
    /definitely lost:/ { gsub(",", "", $4); lost += $4 }
    END { printf "valgrind: %s: %d errors, %d bytes definitely lost, in %d processes\n",
      name, errors, lost, processes }' "$logs/$name".*.log
}
export -f memcheck
export root logs
printf '%s\n' $suites | xargs -P "$jobs" -I{} bash -c 'memcheck {}'
stage "native suites under valgrind clean"
