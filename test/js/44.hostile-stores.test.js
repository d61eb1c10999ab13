'use strict';
// Stores that cannot serve, or only in part: damaged files, a FIFO, files this
// user may not read or write, store paths whose directories cannot be made, and
// a store another program holds locked. Every function answers its default,
// false or empty arrays (or, where the store can still be read, the stored
// values), nothing throws, the process survives, and the file's bytes stay.
// The unprivileged cases run their process as the user nobody when the tests
// run as root, since permission bits do not stop root.
const test = require('node:test');
const { describe } = test;
const assert = require('node:assert/strict');
const { STANDIN_ONLY } = require('./helpers/host');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const { directory } = require('./helpers/store');
const { digest } = require('./helpers/store-file');
const unusable = require('./helpers/unusable-store');
const built = require('../../lib/built');

const { makeReadableStore, FAILED, READ_ONLY, WRITES, IS_ROOT, NOBODY } = unusable;

// A store is trusted only by the user it belongs to: the cases run as nobody
// when the tests run as root get a store of nobody's own.
const giveToCaller = (file) => IS_ROOT && fs.chownSync(file, NOBODY, NOBODY);

// A directory every user may enter, holding a copy of the addon that the user
// nobody can load whatever the permissions of the working tree.
const shared = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-hostile-'));
fs.chmodSync(shared, 0o755);
const addonCopy = path.join(shared, 'registry.node');
fs.copyFileSync(built.addon, addonCopy);
fs.chmodSync(addonCopy, 0o755);
process.on('exit', () => {
  spawnSync('chattr', ['-R', '-i', shared], { stdio: 'ignore' });
  fs.rmSync(shared, { recursive: true, force: true });
});

let counter = 0;
function freshDirectory(mode) {
  const dir = path.join(shared, `case-${counter++}`);
  fs.mkdirSync(dir);
  fs.chmodSync(dir, mode);
  return dir;
}

// Every call twice, 1.1 s apart so that the store's second attempt to open is
// made too, through the copy of the addon that the user nobody can load.
const callEverything = (storePath, options) =>
  unusable.callEverything(storePath, { rounds: 2, module: addonCopy, ...options });

// A healthy store with two values, all of it in the one file.
const healthy = path.join(directory, 'healthy.db');
let healthyBytes;
if (!STANDIN_ONLY) {
  makeReadableStore(healthy, addonCopy);
  healthyBytes = fs.readFileSync(healthy);
}

function storeCopy(dir, transform = (bytes) => bytes) {
  const file = path.join(dir, 'registry.db');
  fs.writeFileSync(file, transform(Buffer.from(healthyBytes)));
  return file;
}

// Whether chattr +i works here (it needs CAP_LINUX_IMMUTABLE and a file system with it).
function canMakeImmutable() {
  const probe = path.join(freshDirectory(0o700), 'probe');
  fs.writeFileSync(probe, '');
  const made = IS_ROOT && spawnSync('chattr', ['+i', probe], { stdio: 'ignore' }).status === 0;
  spawnSync('chattr', ['-i', probe], { stdio: 'ignore' });
  return made;
}
const IMMUTABLE = canMakeImmutable();
const NO_IMMUTABLE = IMMUTABLE ? false : 'chattr +i is not available here (needs root, CAP_LINUX_IMMUTABLE and ext4 or the like)';

function assertBoth(results, expected, label) {
  assert.deepEqual(results[0], expected, `${label}: first calls`);
  assert.deepEqual(results[1], expected, `${label}: calls after the retry interval`);
}

const PAGE = 1024;
const DAMAGED = [
  ['truncated to half its size', (bytes) => bytes.subarray(0, Math.floor(bytes.length / PAGE / 2) * PAGE)],
  ['truncated inside its header', (bytes) => bytes.subarray(0, 60)],
  ['of 0 bytes', () => Buffer.alloc(0)],
  ['with every page after the first overwritten by random bytes', (bytes) =>
    Buffer.concat([bytes.subarray(0, PAGE), crypto.randomBytes(bytes.length - PAGE)])],
  ['whose schema page is random bytes after the file header', (bytes) =>
    Buffer.concat([bytes.subarray(0, 100), crypto.randomBytes(PAGE - 100), bytes.subarray(PAGE)])],
];

// Each case waits out the retry interval in its process: they run side by side.
describe('damaged stores', { concurrency: true }, () => {
  for (const [label, damage] of DAMAGED) {
    test(`a store ${label} fails every call and keeps its bytes`, { skip: STANDIN_ONLY }, async () => {
      const file = storeCopy(freshDirectory(0o700), damage);
      const before = digest(file);
      assertBoth(await callEverything(file), FAILED, label);
      assert.equal(digest(file), before);
    });
  }
});

test('a FIFO as the store fails every call without hanging', { skip: STANDIN_ONLY }, async () => {
  const fifo = path.join(freshDirectory(0o700), 'registry.db');
  execFileSync('mkfifo', [fifo]);
  assertBoth(await callEverything(fifo, { timeout: 10_000 }), FAILED, 'FIFO');
  assert.ok(fs.statSync(fifo).isFIFO());
});

test('a store this user may not read fails every call and keeps its bytes', { skip: STANDIN_ONLY }, async () => {
  const file = storeCopy(freshDirectory(0o755));
  fs.chmodSync(file, IS_ROOT ? 0o600 : 0o000);
  const before = digest(file);
  assertBoth(await callEverything(file, { unprivileged: true }), FAILED, 'unreadable');
  assert.equal(digest(file), before);
});

test('a read-only store in a sticky directory that everyone may write serves reads and refuses writes', { skip: STANDIN_ONLY }, async () => {
  const file = storeCopy(freshDirectory(0o1777));
  giveToCaller(file);
  fs.chmodSync(file, 0o444);
  const before = digest(file);
  assertBoth(await callEverything(file, { unprivileged: true }), READ_ONLY, 'read-only');
  assert.equal(digest(file), before);
});

test('a read-only store in a read-only directory refuses writes and keeps its bytes', { skip: STANDIN_ONLY }, async (t) => {
  const dir = freshDirectory(0o755);
  const file = storeCopy(dir);
  giveToCaller(file);
  fs.chmodSync(file, 0o444);
  if (!IS_ROOT) fs.chmodSync(dir, 0o555);
  const before = digest(file);
  const results = await callEverything(file, { unprivileged: true });
  for (const round of results) {
    for (const name of WRITES) assert.equal(round[name], false, name);
    assert.equal(round.getRegistryKeyName, 'abc_h193409669');
    for (const [name, value] of Object.entries(round)) assert.ok(!String(value).startsWith('threw'), name);
  }
  assert.equal(digest(file), before);
  await t.test('and serves reads', () => {
    assertBoth(results, READ_ONLY, 'read-only directory');
  });
});

test('an immutable store (chattr +i) serves reads and refuses writes', { skip: STANDIN_ONLY || NO_IMMUTABLE }, async () => {
  const file = storeCopy(freshDirectory(0o700));
  const before = digest(file);
  execFileSync('chattr', ['+i', file]);
  try {
    assertBoth(await callEverything(file), READ_ONLY, 'immutable');
  } finally {
    execFileSync('chattr', ['-i', file]);
  }
  assert.equal(digest(file), before);
});

test('HIVEKIT_STORE in a directory that cannot be made fails every call', { skip: STANDIN_ONLY }, async (t) => {
  await t.test('beneath /proc', async () => {
    const store = `/proc/hivekit-${process.pid}/store/registry.db`;
    assertBoth(await callEverything(store), FAILED, '/proc');
    assert.equal(fs.existsSync(path.dirname(store)), false);
  });
  await t.test('beneath a directory this user may not write', async () => {
    const dir = freshDirectory(0o755);
    if (!IS_ROOT) fs.chmodSync(dir, 0o555);
    assertBoth(await callEverything(path.join(dir, 'sub', 'registry.db'), { unprivileged: true }), FAILED, 'unwritable');
    assert.deepEqual(fs.readdirSync(dir), []);
  });
  await t.test('beneath an immutable directory', { skip: NO_IMMUTABLE }, async () => {
    const dir = freshDirectory(0o700);
    execFileSync('chattr', ['+i', dir]);
    try {
      assertBoth(await callEverything(path.join(dir, 'sub', 'registry.db')), FAILED, 'immutable directory');
      assert.deepEqual(fs.readdirSync(dir), []);
    } finally {
      execFileSync('chattr', ['-i', dir]);
    }
  });
});

// Another program holding the store's write lock: a write waits for it, up to a
// minute, rather than failing at once; reads go on meanwhile.
const LOCKED_WRITE = `
  const r = require(process.argv[1]);
  const fs = require('node:fs');
  const key = 'HKEY_CURRENT_USER\\\\Software\\\\hostile';
  // The calls begin once the other program holds the lock, however long this
  // process took to start (seconds, under emulation).
  const pause = new Int32Array(new SharedArrayBuffer(4));
  while (!fs.existsSync(process.env.LOCK_HELD)) Atomics.wait(pause, 0, 0, 10);
  const readStart = Date.now();
  const before = [r.getString(key, 's', 'default'), r.getUInt32(key, 'n', 77), r.getKeyValues('Software\\\\hostile')];
  const readEnd = Date.now();
  fs.writeFileSync(process.env.READS_DONE, '');
  const written = r.setString(key, 'w', 'x');
  const writeEnd = Date.now();
  setTimeout(() => {
    const later = r.setString(key, 'w', 'y') && r.getString(key, 'w', '') === 'y';
    process.stdout.write(JSON.stringify({ before, readStart, readEnd, written, writeEnd, later }));
  }, Number(process.env.WRITE_AGAIN_AFTER));
`;

// Runs LOCKED_WRITE while the sqlite3 shell holds the write lock: from before
// the process's reads until lockSeconds after them (its wait for the reads is
// bounded, so that reads kept out by the lock show as reads after its release);
// the times are this machine's clock, in ms.
async function lockedWrite(lockSeconds, writeAgainAfter) {
  const dir = freshDirectory(0o700);
  const file = storeCopy(dir);
  const lockHeld = path.join(dir, 'lock-held');
  const readsDone = path.join(dir, 'reads-done');
  const awaitReads = path.join(dir, 'await-reads.sh');
  fs.writeFileSync(awaitReads, 'i=0; while [ ! -e "$1" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n');
  const calls = callEverything(file, {
    script: LOCKED_WRITE,
    env: { WRITE_AGAIN_AFTER: String(writeAgainAfter), LOCK_HELD: lockHeld, READS_DONE: readsDone },
    timeout: (lockSeconds + 120) * 1000,
  });
  const holder = spawn('sqlite3', [
    file, 'BEGIN IMMEDIATE;', '.shell echo locked', `.shell sh ${awaitReads} ${readsDone}`, `.shell sleep ${lockSeconds}`,
    'COMMIT;',
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const released = new Promise((resolve) => holder.on('close', (code) => resolve({ code, at: Date.now() })));
  // The lock is held once the shell's echo, which runs after BEGIN, has answered.
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  fs.writeFileSync(lockHeld, '');
  const result = await calls;
  const release = await released;
  assert.equal(release.code, 0, 'the sqlite3 shell held and released the lock');
  assert.ok(result.readEnd < release.at, 'the reads ran while the lock was held');
  assert.deepEqual(result.before, ['stored', 42, [['s', 'n'], ['stored', '*']]], 'reads under the lock');
  assert.equal(result.later, true, 'a write after the lock is gone');
  return { ...result, releasedAt: release.at };
}

test('a store locked by another program for 3 s: a write waits for it and succeeds', { skip: STANDIN_ONLY }, async () => {
  const result = await lockedWrite(3, 0);
  assert.equal(result.written, true);
  assert.ok(result.writeEnd >= result.releasedAt - 100, 'the write ended when the lock was released');
});

// The wait is a minute (README): a lock held for 66 s outlasts it.
test('a store locked for longer than the wait: the write answers false, then works again', { skip: STANDIN_ONLY, timeout: 150_000 }, async () => {
  const result = await lockedWrite(66, 3000);
  assert.equal(result.written, false);
  assert.ok(result.writeEnd < result.releasedAt, 'the write gave up while the lock was still held');
  assert.ok(result.writeEnd - result.readEnd >= 60_000, 'the write waited a minute before it gave up');
});

// An import that holds the store for longer than the old 5 s bound: the write
// that meets it waits and is kept.
test('a store locked for 9 s: a write waits for it and succeeds', { skip: STANDIN_ONLY, timeout: 60_000 }, async () => {
  const result = await lockedWrite(9, 0);
  assert.equal(result.written, true);
  assert.ok(result.writeEnd >= result.releasedAt - 100, 'the write ended when the lock was released');
});

// A worker's write waiting behind that lock holds up none of the main thread's
// child processes: spawnSync and spawn fork, and nothing that fork needs is held
// while a call waits for the store.
const SPAWN_WHILE_WAITING = `
  const { Worker } = require('node:worker_threads');
  const { spawn, spawnSync } = require('node:child_process');
  const worker = new Worker(\`
    const { parentPort, workerData } = require('node:worker_threads');
    const r = require(workerData.module);
    parentPort.postMessage('writing');
    const written = r.setString(workerData.key, 'w', 'x');
    parentPort.postMessage({ written, writeEnd: Date.now() });
  \`, { eval: true, workerData: { module: process.argv[1], key: 'HKEY_CURRENT_USER\\\\Software\\\\hostile' } });
  const messages = [];
  let wake = () => {};
  worker.on('message', (message) => { messages.push(message); wake(); });
  const next = () => new Promise((resolve) => { wake = resolve; if (messages.length) resolve(); }).then(() => messages.shift());
  (async () => {
    await next();
    await new Promise((resolve) => setTimeout(resolve, 500));  // the worker is in its wait now
    let start = Date.now();
    spawnSync('true');
    const spawnSyncMs = Date.now() - start;
    start = Date.now();
    const child = spawn('true');
    const spawnMs = Date.now() - start;
    await new Promise((resolve) => child.on('exit', resolve));
    const spawnExitMs = Date.now() - start;
    const spawnsEnd = Date.now();
    const { written, writeEnd } = await next();
    process.stdout.write(JSON.stringify({ spawnSyncMs, spawnMs, spawnExitMs, spawnsEnd, written, writeEnd }));
  })();
`;

test('a worker waiting 8 s for the lock: the main thread\'s spawnSync and spawn return at once', { skip: STANDIN_ONLY, timeout: 60_000 }, async (t) => {
  const file = storeCopy(freshDirectory(0o700));
  const holder = spawn('sqlite3', [file, 'BEGIN IMMEDIATE;', '.shell echo locked', '.shell sleep 8', 'COMMIT;'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const released = new Promise((resolve) => holder.on('close', (code) => resolve({ code, at: Date.now() })));
  await new Promise((resolve) => holder.stdout.once('data', resolve));
  const result = await callEverything(file, { script: SPAWN_WHILE_WAITING, timeout: 40_000 });
  const release = await released;
  assert.equal(release.code, 0, 'the sqlite3 shell held and released the lock');
  assert.equal(result.written, true, 'the worker\'s write waited for the lock and was kept');
  assert.ok(result.spawnsEnd < release.at && result.spawnsEnd < result.writeEnd, 'the children ran while the worker waited');
  t.diagnostic(`spawnSync ${result.spawnSyncMs} ms, spawn ${result.spawnMs} ms, its child's exit ${result.spawnExitMs} ms`);
  // Bounds far above a child's usual few milliseconds, far below the 8 s wait.
  assert.ok(result.spawnSyncMs < 2000, `spawnSync took ${result.spawnSyncMs} ms`);
  assert.ok(result.spawnMs < 2000, `spawn blocked the event loop for ${result.spawnMs} ms`);
  assert.ok(result.spawnExitMs < 2000, `spawn's child exited after ${result.spawnExitMs} ms`);
});

// A store in a folder its reader may not write is read as it stands; when the
// file changes (its owner made the folder writable for a moment and wrote), the
// reader opens it anew at its next call.
test('a reader that cannot write the folder sees another process\'s writes', { skip: STANDIN_ONLY }, async () => {
  const dir = freshDirectory(0o755);
  const file = storeCopy(dir);
  const asCaller = IS_ROOT ? ['setpriv', `--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--'] : [];
  if (IS_ROOT) spawnSync('chown', ['-R', `${NOBODY}:${NOBODY}`, dir]);
  fs.chmodSync(dir, 0o555);
  const [command, ...prefix] = [...asCaller, process.execPath];
  const reader = spawn(command, [...prefix, '-e', `
    const r = require(process.argv[1]);
    require('node:readline').createInterface({ input: process.stdin }).on('line', () =>
      process.stdout.write(r.getString('HKEY_CURRENT_USER\\\\Software\\\\hostile', 's', 'default') + '\\n'));
  `, addonCopy], { env: { ...process.env, HIVEKIT_STORE: file }, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  reader.stdout.on('data', (chunk) => answers.push(...String(chunk).trim().split('\n')));
  const ask = async () => {
    const count = answers.length;
    reader.stdin.write('\n');
    for (const deadline = Date.now() + 30_000; answers.length === count && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return answers[count];
  };
  try {
    assert.equal(await ask(), 'stored');
    fs.chmodSync(dir, 0o755);
    const written = spawnSync(command, [...prefix, '-e', `process.stdout.write(String(require(process.argv[1])
      .setString('HKEY_CURRENT_USER\\\\Software\\\\hostile', 's', 'written later')))`, addonCopy],
    { env: { ...process.env, HIVEKIT_STORE: file }, encoding: 'utf8' });
    assert.equal(written.stdout, 'true', written.stderr);
    fs.chmodSync(dir, 0o555);
    assert.deepEqual(fs.readdirSync(dir), ['registry.db'], 'the writer left the store one file');
    assert.equal(await ask(), 'written later');
  } finally {
    reader.stdin.end();
    fs.chmodSync(dir, 0o755);
  }
});
