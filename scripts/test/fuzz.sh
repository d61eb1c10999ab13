#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake with HIVEKIT_FUZZERS: clang, ASan and UBSan)
# into build-fuzz/ and runs each for a bounded time, both at once, from the seed corpus in
# test/fuzz/corpus and the .reg fixtures. A crash or a broken property fails the
# run; the input that caused it is kept in build-fuzz/artifacts/, and once fixed
# it becomes a fixture of the import tests (test/fixtures/reg/, errors/ when the
# file must be refused).
# HIVEKIT_FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${HIVEKIT_FUZZ_SECONDS:-60}
clang=$(command -v clang++-14 || command -v clang++ || true)
clang_c=$(command -v clang-14 || command -v clang || true)
if [ -z "$clang" ] || [ -z "$clang_c" ]; then
  echo "test-fuzz: clang++ is not installed (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

out=build-fuzz
mkdir -p "$out/artifacts"
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_C_COMPILER="$clang_c" -DHIVEKIT_FUZZERS=ON -DHIVEKIT_TESTS=OFF >/dev/null
cmake --build "$out" -j "$(nproc 2>/dev/null || echo 2)" --target codec_fuzzer reg_file_fuzzer >/dev/null

# Runs one target. libFuzzer adds new inputs to the first corpus folder only: that
# is the working one in the build folder, kept between runs; the seeds in the
# repository, given after it, are only read.
fuzz() {
  local name=$1
  local dictionary=$2
  shift 2
  mkdir -p "$out/corpus-$name"
  ASAN_OPTIONS=detect_leaks=1 "$out/test/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 ${dictionary:+-dict="$dictionary"} \
    -artifact_prefix="$out/artifacts/$name-" "$out/corpus-$name" "test/fuzz/corpus/$name" "$@" \
    >"$out/$name.log" 2>&1
}

status=0
fuzz codec "" &
codec=$!
fuzz reg_file test/fuzz/reg.dict test/fixtures/reg test/fixtures/reg/errors &
reg_file=$!
wait "$codec" || status=1
wait "$reg_file" || status=1

for name in codec reg_file; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log")
  echo "fuzz $name: ${runs:-?} inputs in ${seconds} s"
done
if [ "$status" -ne 0 ]; then
  grep -hE 'property broken|ERROR|SUMMARY|Test unit written' "$out"/*.log >&2 || true
  echo "test-fuzz: a target failed; its input is in $out/artifacts/ (logs: $out/*.log)" >&2
fi
exit "$status"
