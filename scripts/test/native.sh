#!/usr/bin/env bash
# The native GoogleTest suites: built with CMake into build-native/ (which the
# valgrind runs of sanitizers.sh use too) and run by CTest.
set -euo pipefail
cd "$(dirname "$0")/../.."

needs="CMake, pkg-config, SQLite's headers and GoogleTest (Debian: apt-get install cmake pkg-config libsqlite3-dev googletest libgtest-dev)"
command -v cmake >/dev/null && command -v ctest >/dev/null ||
  { echo "Native suites: FAILED: cmake is not installed; the native suites need $needs"; exit 1; }
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p build-native
if ! cmake -S . -B build-native -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-native/configure.log 2>&1; then
  cat build-native/configure.log
  echo "Native suites: FAILED: CMake could not configure build-native/; the native suites need $needs"
  exit 1
fi
cmake --build build-native -j "$jobs" >/dev/null
ctest --test-dir build-native --output-on-failure -j "$jobs"
