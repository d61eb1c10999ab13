#!/usr/bin/env bash
# The default build (build/, as npm install makes it), made again when the
# addon or the hivekit command is missing or older than a source, so that no
# suite runs a build of older sources.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/stale-build.sh

if build_is_stale; then
  node scripts/build/build.js
  echo "Addon build: build/Release made again from the sources"
else
  echo "Addon build: build/Release is newer than every source"
fi
