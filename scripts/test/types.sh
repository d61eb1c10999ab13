#!/usr/bin/env bash
# The type declarations as a strict TypeScript project uses them, through both
# entries (tsc over test/types/), and the packed package under every module
# resolution (attw --pack). Needs no build.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test/lib/stages.sh
require_npm_tools "Types"

npx --no-install tsc -p test/types
npx --no-install attw --pack . --format ascii
