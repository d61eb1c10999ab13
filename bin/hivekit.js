#!/usr/bin/env node
// Runs the native hivekit command built beside the addon, with this process's
// arguments, standard streams and environment, and exits as it exits.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const { command: executable, rebuildHint } = require('../lib/built');

if (process.platform === 'win32') {
  console.error('hivekit: the command works on the stand-in registry store, which Windows does not use');
  process.exit(1);
}
if (!fs.existsSync(executable)) {
  console.error(`hivekit: the native command is not built: there is no ${executable}; ${rebuildHint()}`);
  process.exit(1);
}

const result = spawnSync(executable, process.argv.slice(2), { stdio: 'inherit' });
if (result.error) {
  console.error(`hivekit: could not run ${executable}: ${result.error.message}`);
  process.exit(1);
}
if (result.signal) {
  // End the way the command ended, so that a shell sees the same signal.
  process.kill(process.pid, result.signal);
  process.exit(128 + (os.constants.signals[result.signal] ?? 0));
}
process.exit(result.status ?? 1);
