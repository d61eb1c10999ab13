#!/usr/bin/env bash
# npm run bench: builds what the benchmarks need, runs the native trials on the
# stand-in store and, cross-built, under Wine against its registry, then the
# JavaScript trial groups (bench/run.mjs), which print the one table.
# Build folders: build-bench (native) and build-bench-win (MinGW-w64 for Wine).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/stale-build.sh

[ -d node_modules/mitata ] && [ -d node_modules/conf ] ||
  { echo "bench: the development dependencies are missing (run npm install)" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
build=build-bench
results=$build/results
repetitions=(--benchmark_format=json --benchmark_repetitions=5 --benchmark_min_time=0.2)
rm -rf "$results"
mkdir -p "$results" "$build/stores"

# The embedded stores the last section compares with, in a package of their own
# (bench/peers) rather than among the package's development dependencies, which
# npm ci installs everywhere: better-sqlite3 has no prebuild on the npm registry
# and compiles SQLite when it installs (about a minute on 15 cores), against the
# Node.js headers, which node-gyp would otherwise download. Without them those
# rows say not measured.
if [ ! -f bench/peers/node_modules/better-sqlite3/package.json ] ||
  [ ! -f bench/peers/node_modules/lmdb/package.json ]; then
  echo "bench: installing the embedded stores to compare with (bench/peers)" >&2
  headers=$(node -p 'require("./scripts/build/prerequisites").headersBesideNode() ?? ""')
  if ! (cd bench/peers && npm_config_nodedir=${npm_config_nodedir:-$headers} \
    npm ci --no-audit --no-fund) >"$results/peers-install.log" 2>&1; then
    echo "bench: they did not install (see $results/peers-install.log): their rows say not measured" >&2
  fi
fi

# The addon and the hivekit command (which seeds the large stores), rebuilt
# when their sources are newer, as npm test does.
if build_is_stale; then
  echo "bench: building the addon" >&2
  node scripts/build/build.js >"$results/addon-build.log" 2>&1 ||
    { cat "$results/addon-build.log" >&2; echo "bench: the addon did not build" >&2; exit 1; }
fi

echo "bench: native build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHIVEKIT_TESTS=OFF -DHIVEKIT_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target platform_bench >/dev/null

echo "bench: native trials on the stand-in store" >&2
store=$PWD/$build/stores/native.db
rm -f "$store" "$store-wal" "$store-shm"
if ! HIVEKIT_STORE=$store "$build/bench/native/platform_bench" "${repetitions[@]}" \
  >"$results/native-standin.json" 2>"$results/native-standin.log"; then
  echo "the trials failed (exit status $?), see $results/native-standin.log" >"$results/native-standin.skipped"
fi

# Wine's side: the same trial source, cross-built, in a fresh prefix.
node_version=$(node -p 'process.versions.node')
source scripts/wine/wine.sh
skip_wine=$(wine_missing)
[ -n "$skip_wine" ] || skip_wine=$(mingw_missing)

if [ -n "$skip_wine" ]; then
  echo "$skip_wine" >"$results/native-wine.skipped"
  echo "$skip_wine" >"$results/native-wine-pinned.skipped"
else
  winebuild=build-bench-win
  echo "bench: Windows cross build and the same trials under Wine" >&2
  cmake -S . -B "$winebuild" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DHIVEKIT_TESTS=OFF -DHIVEKIT_BENCHMARKS=ON >/dev/null
  cmake --build "$winebuild" -j "$jobs" --target platform_bench >/dev/null

  start_wine_prefix "$PWD/$winebuild/wine-prefix"
  if ! timeout 120 "$wine" wineboot --init >"$results/wineboot.log" 2>&1; then
    echo "wineboot failed, see $results/wineboot.log" >"$results/native-wine.skipped"
    cp "$results/native-wine.skipped" "$results/native-wine-pinned.skipped"
  else
    if ! timeout 240 "$wine" "$winebuild/bench/native/platform_bench.exe" "${repetitions[@]}" \
      >"$results/native-wine.json" 2>"$results/native-wine.log"; then
      echo "the trials failed under Wine, see $results/native-wine.log" >"$results/native-wine.skipped"
    fi
    # Once more with the program and the wineserver on one CPU, Wine at its
    # best: spread over several, each request waits for the other side to be
    # woken on another CPU.
    pin_cpu=$(taskset -pc $$ 2>/dev/null | sed 's/.*[-, :]//' || true)
    if [ -z "$pin_cpu" ]; then
      echo "taskset is missing (apt-get install util-linux)" >"$results/native-wine-pinned.skipped"
    else
      "$wineserver" -k 2>/dev/null || true
      "$wineserver" -w 2>/dev/null || true
      taskset -c "$pin_cpu" "$wineserver" -p
      if ! timeout 240 taskset -c "$pin_cpu" "$wine" "$winebuild/bench/native/platform_bench.exe" \
        "${repetitions[@]}" >"$results/native-wine-pinned.json" 2>"$results/native-wine-pinned.log"; then
        echo "the trials failed under Wine on one CPU, see $results/native-wine-pinned.log" \
          >"$results/native-wine-pinned.skipped"
      fi
      export HIVEKIT_BENCH_WINE_CPU=$pin_cpu
      # JavaScript on Windows: the calls group under node.exe of the default line
      # with the addon built for it, pinned the same way, beside the same trials
      # of the program above: what the addon adds to the registry's own cost.
      wine_node_missing=$(node scripts/build/windows-addon/build.js --missing)
      if [ -n "$wine_node_missing" ]; then
        echo "$wine_node_missing" >"$results/wine-node.skipped"
      elif ! node scripts/build/windows-addon/build.js >"$results/windows-addon-build.log" 2>&1; then
        echo "the Windows addon did not build, see $results/windows-addon-build.log" \
          >"$results/wine-node.skipped"
      else
        read -r node_line _ node_exe < <(node scripts/node-lines/hosts.js windows "${node_version%%.*}")
        windows_path() { echo "Z:${1//\//\\}"; }
        # Through a pipe console.log fails with EBADF under Wine: the figures go to a file.
        if ! (clear_host_node_settings
          HIVEKIT_ADDON=$(windows_path "$PWD/build-win-addon/$node_line/registry.node") \
            HIVEKIT_BENCH_OUT=$(windows_path "$PWD/$results/wine-node.json") \
            timeout 600 taskset -c "$pin_cpu" "$wine" "$node_exe" bench/groups/calls.mjs \
            </dev/null >"$results/wine-node.log" 2>&1); then
          echo "the calls failed under node.exe, see $results/wine-node.log" >"$results/wine-node.skipped"
        fi
      fi
    fi
  fi
  stop_wine
  trap - EXIT
  export HIVEKIT_BENCH_WINE=$wine
fi

node bench/run.mjs "$build"
