#!/usr/bin/env node
// Runs the native hivekit command built beside the addon, with this process's
// arguments, standard streams and environment, and exits as it exits. A signal
// that would end this process is passed on to the command, which ends with it;
// the command also ends by itself when this process is killed outright.
'use strict';
const { spawn } = require('node:child_process');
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

runForwardingSignals(executable, process.argv.slice(2));

// Runs executable with args as this process's child and ends as it ends: with
// its exit status, or by the signal that ended it. SIGINT, SIGTERM and SIGHUP
// sent to this process are sent on to the child, and this process waits for it
// to end; HIVEKIT_PARENT_PID tells the child whose end to watch for.
function runForwardingSignals(file, args) {
  // Listened for before the child starts: a signal that came between its start
  // and the listening would end this process at once, leaving the child behind.
  // Listeners run from the event loop, so none runs before spawn has returned.
  let child;
  const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP'];
  const forward = (signal) => child.kill(signal);
  for (const signal of forwarded) process.on(signal, forward);
  child = spawn(file, args, {
    stdio: 'inherit',
    env: { ...process.env, HIVEKIT_PARENT_PID: String(process.pid) },
  });
  child.on('error', (error) => {
    console.error(`hivekit: could not run ${file}: ${error.message}`);
    process.exit(1);
  });
  child.on('exit', (status, signal) => {
    for (const name of forwarded) process.removeListener(name, forward);
    if (signal) {
      // End the way the command ended, so that a shell sees the same signal.
      process.kill(process.pid, signal);
      process.exit(128 + (os.constants.signals[signal] ?? 0));
    }
    process.exit(status ?? 1);
  });
}
