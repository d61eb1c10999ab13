#!/usr/bin/env bash
# The layers of src/: every include runs down a layer and nothing includes
# itself (scripts/test/layers.js), then the check's own suite, each kind of
# fault it must name.
set -euo pipefail
cd "$(dirname "$0")/../.."

node scripts/test/layers.js
node --test --test-reporter=dot test/scripts/layers.test.js
echo "Source layers: the check and its suite pass"
