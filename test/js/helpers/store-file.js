'use strict';
// Looks at a store file from outside the addon: its integrity by SQLite's own
// check (the sqlite3 shell), its bytes by hash, and runs of the load roles.
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { runForJson } = require('./json-process');

const ROLES = path.join(__dirname, 'load-roles.js');

// A folder of the suite's own beneath the system's temporary folder, removed at
// exit, and freshFolder(), which makes a new private folder (0700) in it for each case.
function caseFolders(prefix) {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(top, { recursive: true, force: true }));
  let count = 0;
  const freshFolder = () => {
    const dir = path.join(top, `case-${count++}`);
    fs.mkdirSync(dir, { mode: 0o700 });
    return dir;
  };
  return { top, freshFolder };
}

// A tmpfs of size (as mount takes it: "1m") mounted on folder until the test
// ends: a small disk to fill. Skips the test, answering false, where this
// process may not mount one.
function mountSmallDisk(t, folder, size) {
  if (spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder]).status !== 0) {
    t.skip('cannot mount a small tmpfs here (needs root)');
    return false;
  }
  t.after(() => spawnSync('umount', [folder]));
  return true;
}

// "ok" for an undamaged database, else SQLite's list of faults.
function integrityCheck(file) {
  return execFileSync('sqlite3', [file, 'PRAGMA integrity_check;'], { encoding: 'utf8' }).trim();
}

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The extended attribute in which a closed store keeps the state it left its
// file in; Node.js has no call for attributes, Python does.
const LEFT_STATE = 'user.hivekit.left';
function leftStateOf(file) {
  return execFileSync('python3', ['-c', `import os, sys
try: sys.stdout.write(os.getxattr(sys.argv[1], sys.argv[2]).hex())
except OSError: pass`, file, LEFT_STATE], { encoding: 'utf8' });
}
// Removes it, as from a store that an earlier version left.
function forgetLeftState(file) {
  execFileSync('python3', ['-c', 'import os, sys; os.removexattr(sys.argv[1], sys.argv[2])', file, LEFT_STATE]);
}

// Runs a load role in a process of its own; resolves with its summary.
function runRole(role, args, env = process.env) {
  return runForJson(role, process.execPath, [ROLES, role, JSON.stringify(args)], { env });
}

// Runs a load role in a process of its own and kills it with SIGKILL once it
// prints "ready": after delay ms, a number or a function called at that moment
// for one. Resolves with the lines it printed after "ready" (whole lines only:
// the kill may cut the last one short); rejects when it ends by itself.
// roles is the script holding the role.
function killedRun(role, args, { delay, roles = ROLES }) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [roles, role, JSON.stringify(args)], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    let timer;
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (timer === undefined && out.startsWith('ready\n')) {
        timer = setTimeout(() => child.kill('SIGKILL'), typeof delay === 'function' ? delay() : delay);
      }
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (signal !== 'SIGKILL') reject(new Error(`${role} ended by itself (${signal ?? code}): ${err}`));
      else resolve(out.split('\n').slice(1, -1));
    });
  });
}

// Runs a load role in a worker thread of this process; resolves with its summary.
function runRoleInThread(loadRole, args) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(ROLES, { workerData: { loadRole, args } });
    let result;
    worker.once('message', (message) => { result = message; });
    worker.once('error', reject);
    worker.once('exit', (code) => (code === 0 && result ? resolve(result) : reject(new Error(`worker exit ${code}`))));
  });
}

// The concurrency load: `writers` writers of `count` values each while `readers`
// readers read them, every one started by start (runRole or runRoleInThread).
// The readers stop once the writers are done, or have failed, so that a failed
// writer does not leave them reading until their deadline.
async function runLoad(start, { writers, readers, count, stopFile }) {
  const reading = Array.from({ length: readers }, () =>
    start('reader', { writers, count, stopFile, seconds: 120 }));
  const started = Date.now();
  let written;
  let writeSeconds;
  try {
    written = await Promise.all(Array.from({ length: writers }, (_, id) =>
      start('writer', { id, count, writers })));
    writeSeconds = (Date.now() - started) / 1000;
  } finally {
    fs.writeFileSync(stopFile, '');
  }
  return { writers: written, reads: await Promise.all(reading), writeSeconds };
}

module.exports = { caseFolders, mountSmallDisk, integrityCheck, digest, leftStateOf, forgetLeftState, runRole, killedRun, runRoleInThread, runLoad, ROLES };
