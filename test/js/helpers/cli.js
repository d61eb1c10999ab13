'use strict';
// Runs the hivekit command on a store of the test's choosing: through the
// package's bin/hivekit.js by default, or another executable (a copy of the
// native command that another user may run). Its output comes back whole.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { COMMAND_ONLY } = require('./host');
const { NOBODY } = require('./unusable-store');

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

// A folder every user may enter (named after prefix, removed at exit with
// whatever the test made read-only in it), holding a copy of the native command
// that the user nobody may run whatever the permissions of the working tree.
// Its hivekit and succeed run that copy, as nobody when asNobody is set.
function sharedCommand(prefix) {
  const shared = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(shared, 0o755);
  process.on('exit', () => {
    spawnSync('chmod', ['-R', 'u+w', shared]);
    fs.rmSync(shared, { recursive: true, force: true });
  });
  const command = path.join(shared, 'hivekit');
  if (!COMMAND_ONLY) {
    fs.copyFileSync(require('../../../lib/built').command, command);
    fs.chmodSync(command, 0o755);
  }
  const asCopy = (args, store, { asNobody = false } = {}) =>
    hivekit(args, store, { command, uid: asNobody ? NOBODY : undefined });
  const succeedAsCopy = (args, store, options) => {
    const result = asCopy(args, store, options);
    assert.equal(result.status, 0, `hivekit ${args.join(' ')} failed: ${result.stderr}`);
    return result;
  };
  return { shared, command, hivekit: asCopy, succeed: succeedAsCopy };
}

module.exports = { hivekit, succeed, sharedCommand, SHIM };
