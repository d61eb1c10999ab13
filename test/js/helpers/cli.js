'use strict';
// Runs the hivekit command on a store of the test's choosing: through the
// package's bin/hivekit.js by default, or another executable (a copy of the
// native command that another user may run). Its output comes back whole.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const SHIM = path.join(__dirname, '..', '..', '..', 'bin', 'hivekit.js');

// options: input (standard input), cwd, uid (the user it runs as, through
// setpriv), command (an executable run in place of the package's script) and
// timeout (a command still running then has failed).
function hivekit(args, store, { input, cwd, uid, command, timeout = 60000 } = {}) {
  const invocation = command === undefined ? [process.execPath, SHIM, ...args] : [command, ...args];
  const [program, ...programArgs] = uid === undefined
    ? invocation
    : ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', '--', ...invocation];
  const result = spawnSync(program, programArgs, {
    env: { ...process.env, HIVEKIT_STORE: store },
    input,
    cwd,
    timeout,
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.equal(result.error, undefined, `hivekit ${args.join(' ')} did not end: ${result.error}`);
  return { status: result.status, stdout: result.stdout, stderr: result.stderr.toString('utf8') };
}

// The same, for a command that must succeed.
function succeed(args, store, options) {
  const result = hivekit(args, store, options);
  assert.equal(result.status, 0, `hivekit ${args.join(' ')} failed: ${result.stderr}`);
  return result;
}

module.exports = { hivekit, succeed, SHIM };
