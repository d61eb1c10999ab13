'use strict';
// A store's files copied as a user or a backup tool would, while no process uses
// the store: a saved copy put back over it after a writer was killed with
// acknowledged writes in its WAL, the folder copied or moved elsewhere, the
// file's times or mode changed, and the counter and attribute earlier versions
// left. The WAL is applied only to the file it was written on top of, known by
// what the file holds; a copy put back reads exactly as it was saved, and a
// copied or moved folder, or a file touched, keeps every acknowledged write.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { STANDIN_ONLY } = require('./helpers/host');
const { caseFolders, integrityCheck, leftStateOf } = require('./helpers/store-file');

const ENTRY = require.resolve('../..');
const SHIM = path.join(__dirname, '..', '..', 'bin', 'hivekit.js');
const KEY = 'HKEY_CURRENT_USER\\Software\\copied';

const { freshFolder } = caseFolders('hivekit-copied-');

function runNode(source, store) {
  const result = spawnSync(process.execPath, ['-e', source, ENTRY, KEY], {
    env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8', timeout: 60_000,
  });
  assert.equal(result.error, undefined);
  return result;
}

// Sets v0..v(n-1) to text, or deletes them for null; with kill, the process
// then dies by SIGKILL, its writes in the WAL. Gives the writes answered true.
function writeValues(store, n, text, { kill = false } = {}) {
  const result = runNode(`const r = require(process.argv[1]);
    const key = process.argv[2];
    let acknowledged = 0;
    for (let i = 0; i < ${n}; i += 1) {
      const text = ${JSON.stringify(text)};
      if (text === null ? r.deleteKey(key, 'v' + i) : r.setString(key, 'v' + i, text + i)) acknowledged += 1;
    }
    require('node:fs').writeSync(1, String(acknowledged));
    if (${kill}) process.kill(process.pid, 'SIGKILL');`, store);
  assert.equal(result.signal, kill ? 'SIGKILL' : null, result.stderr);
  if (kill) assert.ok(fs.statSync(`${store}-wal`).size > 0, 'the kill left a WAL');
  return Number(result.stdout);
}

// Every value of the key, as { name: data }.
function valuesOf(store) {
  const result = runNode(`const [names, data] = require(process.argv[1]).getKeyValues(process.argv[2].slice(18));
    process.stdout.write(JSON.stringify(Object.fromEntries(names.map((name, i) => [name, data[i]]))));`, store);
  return JSON.parse(result.stdout);
}

const expected = (n, text) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`v${i}`, text + i]));
const staleWals = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('registry.db-wal.stale-'));

// A store of 100 values 'a' saved to saved.db, then changed: an import that the
// command checkpoints into the file, then writers killed with 150 acknowledged
// writes and 50 deletes in the WAL on top of it.
function savedThenCrashed(dir) {
  const store = path.join(dir, 'registry.db');
  assert.equal(writeValues(store, 100, 'a'), 100);
  fs.copyFileSync(store, path.join(dir, 'saved.db'));
  const lines = ['Windows Registry Editor Version 5.00', '', `[${KEY}]`];
  for (let i = 0; i < 300; i += 1) lines.push(`"v${i}"="b${i}"`);
  fs.writeFileSync(path.join(dir, 'b.reg'), `${lines.join('\r\n')}\r\n`);
  const imported = spawnSync(process.execPath, [SHIM, 'import', path.join(dir, 'b.reg')], {
    env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(imported.status, 0, imported.stderr);
  assert.equal(writeValues(store, 150, 'c', { kill: true }), 150);
  assert.equal(writeValues(store, 50, null, { kill: true }), 50);
  return store;
}

test('a saved copy put back after a crash reads as it was saved, and the stale WAL is set aside', { skip: STANDIN_ONLY }, async (t) => {
  const ways = [
    ['over the file (cp keeps the inode)', (store, saved) => execFileSync('cp', [saved, store])],
    ['in place of the file (rm, then cp)', (store, saved) => { fs.rmSync(store); execFileSync('cp', [saved, store]); }],
    ['with its times kept (cp -p)', (store, saved) => execFileSync('cp', ['-p', saved, store])],
  ];
  for (const [label, putBack] of ways) {
    await t.test(label, () => {
      const dir = freshFolder();
      const store = savedThenCrashed(dir);
      const wal = fs.readFileSync(`${store}-wal`);
      putBack(store, path.join(dir, 'saved.db'));

      const told = spawnSync(process.execPath, [SHIM, 'export', KEY], {
        env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
      assert.equal(told.status, 0, told.stderr);
      const [aside] = staleWals(dir);
      assert.ok(aside, 'the WAL is set aside');
      assert.equal(told.stderr, `hivekit: the WAL ${store}-wal was written on top of another state of the store file` +
        ` (a copy put back, or the file changed): not applied, set aside as ${path.join(dir, aside)}\n`);
      assert.deepEqual(fs.readFileSync(path.join(dir, aside)), wal, 'set aside whole, never deleted');
      assert.deepEqual(valuesOf(store), expected(100, 'a'), 'exactly the saved values');
      assert.equal(integrityCheck(store), 'ok');
      assert.equal(writeValues(store, 1, 'd'), 1, 'the store takes writes');
    });
  }
});

test('a folder copied or moved after a crash keeps every acknowledged write of its WAL', { skip: STANDIN_ONLY }, async (t) => {
  // /dev/shm is another file system where it exists: mv copies there.
  const elsewhere = fs.existsSync('/dev/shm') ? fs.mkdtempSync('/dev/shm/hivekit-moved-') : freshFolder();
  t.after(() => fs.rmSync(elsewhere, { recursive: true, force: true }));
  const ways = [
    ['cp -a', (from, to) => execFileSync('cp', ['-a', from, to])],
    ['mv to another file system', (from, to) => execFileSync('mv', [from, to])],
  ];
  for (const [label, copy] of ways) {
    await t.test(label, () => {
      const dir = freshFolder();
      const store = path.join(dir, 'registry.db');
      assert.equal(writeValues(store, 10, 'a'), 10);
      assert.equal(writeValues(store, 200, 'w', { kill: true }), 200);
      const to = path.join(elsewhere, `${label.replace(/\W+/g, '-')}`);
      copy(dir, to);
      const moved = path.join(to, 'registry.db');
      assert.deepEqual(valuesOf(moved), expected(200, 'w'), 'all 200 acknowledged writes');
      assert.deepEqual(staleWals(to), []);
      assert.equal(integrityCheck(moved), 'ok');
    });
  }
});

test('a file whose times or mode changed after a crash keeps its WAL and every acknowledged write', { skip: STANDIN_ONLY }, async (t) => {
  const ways = [
    ['touch', (store) => execFileSync('touch', [store])],
    ['its time set back, as a tool restoring times does', (store) => fs.utimesSync(store, new Date('2001-01-01'), new Date('2001-01-01'))],
    ['chmod', (store) => { fs.chmodSync(store, 0o400); fs.chmodSync(store, 0o600); }],
  ];
  for (const [label, change] of ways) {
    await t.test(label, () => {
      const dir = freshFolder();
      const store = path.join(dir, 'registry.db');
      assert.equal(writeValues(store, 10, 'a'), 10);
      assert.equal(writeValues(store, 150, 'w', { kill: true }), 150);
      change(store);
      assert.deepEqual(valuesOf(store), expected(150, 'w'), 'all 150 acknowledged writes');
      assert.deepEqual(staleWals(dir), []);
      assert.equal(integrityCheck(store), 'ok');
    });
  }
});

// The eight words of the counter the version before this one made: its mark
// "hvkschg2", pre, post, the store file's device and inode, and the state it
// left the file in as the file's size and modification time.
function earlierCounter(store) {
  const info = fs.statSync(store, { bigint: true });
  const words = [0x32676863736B7668n, 9n, 9n, info.dev, info.ino, 1n, info.size, info.mtimeNs];
  const bytes = Buffer.alloc(64);
  words.forEach((word, i) => bytes.writeBigUInt64LE(word, i * 8));
  return bytes;
}

test('the counter and attribute an earlier version left count as knowing nothing: its WAL is kept, its store read', { skip: STANDIN_ONLY }, async (t) => {
  await t.test('a counter of the version before, left by a crash', () => {
    const dir = freshFolder();
    const store = path.join(dir, 'registry.db');
    assert.equal(writeValues(store, 200, 'w', { kill: true }), 200);
    fs.writeFileSync(`${store}-changes`, earlierCounter(store), { mode: 0o600 });
    assert.deepEqual(valuesOf(store), expected(200, 'w'));
    assert.deepEqual(staleWals(dir), []);
    assert.equal(writeValues(store, 1, 'x'), 1, 'the store takes writes');
  });
  await t.test('the attribute of the version before, on a store it closed', () => {
    const dir = freshFolder();
    const store = path.join(dir, 'registry.db');
    assert.equal(writeValues(store, 20, 'a'), 20);
    assert.ok(leftStateOf(store), 'a closed store carries its state');
    const info = fs.statSync(store, { bigint: true });
    const earlier = Buffer.alloc(24);
    [1n, info.size, info.mtimeNs].forEach((word, i) => earlier.writeBigUInt64LE(word, i * 8));
    execFileSync('python3', ['-c', 'import os, sys; os.setxattr(sys.argv[1], "user.hivekit.left", bytes.fromhex(sys.argv[2]))', store, earlier.toString('hex')]);
    assert.deepEqual(valuesOf(store), expected(20, 'a'));
    assert.equal(writeValues(store, 1, 'x'), 1);
    assert.equal(integrityCheck(store), 'ok');
  });
});

test('a counter of the layout earlier versions made counts as knowing nothing: the WAL is kept', { skip: STANDIN_ONLY }, () => {
  const dir = freshFolder();
  const store = path.join(dir, 'registry.db');
  assert.equal(writeValues(store, 200, 'w', { kill: true }), 200);
  // Five words: the mark "hvkschg1", pre, post, and the store file's device and
  // inode, here those of another file.
  const old = Buffer.alloc(40);
  old.writeBigUInt64LE(0x31676863736B7668n, 0);
  old.writeBigUInt64LE(7n, 8);
  old.writeBigUInt64LE(7n, 16);
  old.writeBigUInt64LE(1n, 24);
  old.writeBigUInt64LE(1n, 32);
  fs.writeFileSync(`${store}-changes`, old, { mode: 0o600 });
  assert.deepEqual(valuesOf(store), expected(200, 'w'));
  assert.deepEqual(staleWals(dir), []);
});

test('a store file damaged while no process used it is checked whole before anything is served', { skip: STANDIN_ONLY }, () => {
  const dir = freshFolder();
  const store = path.join(dir, 'registry.db');
  assert.equal(writeValues(store, 2000, 'a'), 2000);
  // The last leaf of the values' table: the checks of every open do not read it.
  const page = Number(execFileSync('sqlite3', [store,
    "SELECT pageno FROM dbstat WHERE name = 'key_values' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1"], { encoding: 'utf8' }));
  assert.ok(page > 10, `a leaf page deep in the file (${page})`);
  const bytes = fs.readFileSync(store);
  bytes.fill(0x5a, (page - 1) * 1024, page * 1024);
  fs.writeFileSync(store, bytes);

  const calls = runNode(`const r = require(process.argv[1]);
    const key = process.argv[2];
    process.stdout.write(JSON.stringify([r.getString(key, 'v0', 'default'), r.setString(key, 'new', 'x')]));`, store);
  assert.deepEqual(JSON.parse(calls.stdout), ['default', false], 'nothing served, no write acknowledged');
  const told = spawnSync(process.execPath, [SHIM, 'export', KEY], {
    env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(told.status, 1);
  assert.match(told.stderr, /damaged, or not a hivekit store/);
  assert.deepEqual(fs.readFileSync(store), bytes, 'the file is left as it was');
});
