'use strict';
// The store's files changed beneath a running process as a careless user, a
// backup tool or a full disk would: the counter cut short by a copy of a saved
// one, deleted, or never made on a full disk; the store and its side files
// deleted, moved or replaced; a saved copy of the store put back over it with
// cp, and another store's WAL moved over its own. No process is killed, no
// acknowledged write is lost, no process serves a stale value once the change
// is noticed, no WAL is applied to a file it was not written on, and the store
// stays sound.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { caseFolders, integrityCheck, mountSmallDisk } = require('./helpers/store-file');
const { startRunning, callOnce, KEY } = require('./helpers/running-store');
const { STANDIN_ONLY } = require('./helpers/host');

const { freshFolder } = caseFolders('hivekit-replaced-');
const freshStore = () => path.join(freshFolder(), 'registry.db');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const write = (store, name, text) => assert.equal(callOnce(store, `return r.setString(key, ${JSON.stringify(name)}, ${JSON.stringify(text)});`), true);
const read = (store, name) => callOnce(store, `return r.getString(key, ${JSON.stringify(name)}, 'default');`);
const SHIM = path.join(__dirname, '..', '..', 'bin', 'hivekit.js');
const staleWals = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('registry.db-wal.stale-'));

test('a copy of a saved counter put over it, 50 times, kills no reader and leaves no stale value', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write v first'), true);
  const saved = `${store}.saved-counter`;
  fs.copyFileSync(`${store}-changes`, saved);
  const reading = running.ask('loop-read v 1500');
  // As cp does: the file truncated and the saved bytes written again, under the
  // mapping. (cp itself may lose a race with the reader making the counter anew,
  // and then refuses with "File exists".)
  const savedBytes = fs.readFileSync(saved);
  for (let i = 0; i < 50; i++) fs.writeFileSync(`${store}-changes`, savedBytes);
  const { value, reads } = await reading;
  assert.equal(value, 'first');
  assert.ok(reads > 0);
  // The saved counter holds values the counter had before: another process's
  // write after it must still be seen.
  write(store, 'v', 'second');
  assert.equal(await running.ask('read v'), 'second');
  assert.equal(await running.ask('write v third'), true);
  assert.equal(read(store, 'v'), 'third');
  const end = await running.end();
  assert.equal(end.signal, null, end.stderr);
  assert.equal(integrityCheck(store), 'ok');
});

// The saved counter holds the very values the reader's cache was tagged with.
test('a saved counter put back while a reader is idle leaves it no stale value', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write v first'), true);
  assert.equal(await running.ask('read v'), 'first');  // cached under the counter's values now
  const saved = `${store}.saved-counter`;
  fs.copyFileSync(`${store}-changes`, saved);
  write(store, 'v', 'second');
  execFileSync('cp', [saved, `${store}-changes`]);
  await sleep(150);  // idle for longer than the counter's recheck interval
  assert.equal(await running.ask('read v'), 'second');
  await running.end();
});

test('a counter cut to nothing under a running process is noticed and made anew', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write v first'), true);
  fs.truncateSync(`${store}-changes`, 0);
  assert.equal(await running.ask('read v'), 'first');
  write(store, 'v', 'second');
  assert.equal(await running.ask('read v'), 'second', 'the next call after the write sees it');
  assert.equal(await running.ask('write v third'), true);
  assert.equal(read(store, 'v'), 'third');
  assert.equal((await running.end()).signal, null);
  assert.ok(fs.statSync(store).isFile());
});

// process.on('SIGBUS') makes libuv install a handler of its own, which passes no
// fault on, and the default again when the listener goes. Whatever the order,
// the counter cut short under a read is still harmless, and a SIGBUS sent to the
// process still reaches a listener it has.
const LISTENERS = [
  { name: 'added and removed after the store opened', first: false, steps: ['listen', 'unlisten'], listening: false },
  { name: 'added after the store opened and kept', first: false, steps: ['listen'], listening: true },
  { name: 'added before the first call and kept', first: true, steps: [], listening: true },
  { name: 'added before the first call, removed after', first: true, steps: ['unlisten'], listening: false },
];
for (const { name, first, steps, listening } of LISTENERS) {
  test(`a SIGBUS listener ${name}: a counter cut short under a read kills nothing`, { skip: STANDIN_ONLY }, async () => {
    const store = freshStore();
    const running = await startRunning(store, first ? { LISTEN_FIRST: '1' } : {});
    assert.equal(await running.ask('write v first'), true);
    for (const step of steps) assert.equal(await running.ask(step), true);
    assert.deepEqual(await running.ask('cut-between-reads v'), ['first', 'first']);
    write(store, 'v', 'second');
    assert.equal(await running.ask('read v'), 'second', 'the counter made anew moves again');
    if (listening) assert.equal(await running.ask('signal'), 1, 'the listener has the signal sent');
    const end = await running.end();
    assert.equal(end.signal, null, end.stderr);
    assert.equal(end.code, 0, end.stderr);
  });
}

test('a counter deleted under a running process: another process\'s write is seen soon after', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write v first'), true);
  assert.equal(await running.ask('read v'), 'first');  // now in its cache
  fs.rmSync(`${store}-changes`);
  write(store, 'v', 'second');
  // The deleted counter no longer moves: it is looked at again within 100 ms. The
  // bound here is generous, to catch a process that never looks again.
  const deadline = Date.now() + 5000;
  let seen;
  while ((seen = await running.ask('read v')) !== 'second' && Date.now() < deadline) await sleep(20);
  assert.equal(seen, 'second');
  await running.end();
});

test('the store and its side files deleted under a running process: its next write is kept', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write v first'), true);
  for (const suffix of ['', '-wal', '-shm', '-changes']) fs.rmSync(store + suffix);
  assert.equal(await running.ask('write w kept'), true);
  assert.equal(read(store, 'w'), 'kept', 'the write went to the store that others read');
  assert.equal(await running.ask('read v'), 'default', 'the deleted store\'s values are gone');
  await running.end();
  assert.equal(integrityCheck(store), 'ok');
});

test('-wal and -shm deleted under a running process: its next write is kept', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write v first'), true);
  fs.rmSync(`${store}-wal`);
  fs.rmSync(`${store}-shm`);
  assert.equal(await running.ask('write w acknowledged'), true);
  assert.equal(read(store, 'w'), 'acknowledged');
  await running.end();
  assert.equal(integrityCheck(store), 'ok');
});

// The store's own folder, or the folder above it, moved away and another put in
// its place, holding a store of its own: the move of its own folder is seen at
// the next write; one of a folder further up within the counter's recheck
// interval of 100 ms (the bound here is generous). The folders are swapped in a
// moment just after a recheck, so that none falls between the swap and the write.
for (const { moved, wait } of [{ moved: 'its own folder', wait: 0 }, { moved: 'the folder above it', wait: 300 }]) {
  test(`${moved} swapped under a running process for one with another store: a write ${wait} ms later goes to that store`, { skip: STANDIN_ONLY }, async () => {
    const [above, other] = [0, 1].map(() => freshFolder());
    const store = path.join(above, 'folder', 'registry.db');
    const otherStore = path.join(other, 'folder', 'registry.db');
    for (const file of [store, otherStore]) fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
    write(otherStore, 'v', 'other');
    const running = await startRunning(store);
    assert.equal(await running.ask('write v first'), true);
    await sleep(120);
    assert.equal(await running.ask('read v'), 'first');  // a recheck now: none for 100 ms
    const [swapped, swappedIn] = wait === 0 ? [path.dirname(store), path.dirname(otherStore)] : [above, other];
    fs.renameSync(swapped, `${swapped}-moved`);
    fs.renameSync(swappedIn, swapped);
    await sleep(wait);
    assert.equal(await running.ask('write w after'), true);
    assert.equal(read(store, 'w'), 'after', 'the write went to the store at the path');
    assert.equal(await running.ask('read v'), 'other');
    await running.end();
    assert.equal(integrityCheck(store), 'ok');
  });
}

// A store holding v, and a backup of it beside it.
function storeWithBackup() {
  const store = freshStore();
  write(store, 'v', 'in the backup');
  const backup = path.join(path.dirname(store), 'backup.db');
  execFileSync('sqlite3', [store, `.backup '${backup}'`]);
  return { store, backup };
}

// Whether the running process reads or writes first after the move.
for (const first of ['read', 'write']) {
  test(`a backup moved over the store under a running process that then ${first}s: it has the backup, and the store stays sound`, { skip: STANDIN_ONLY }, async () => {
    const { store, backup } = storeWithBackup();
    const running = await startRunning(store);
    // Enough writes that the WAL holds pages the backup does not have.
    callOnce(store, "for (let i = 0; i < 2000; i++) r.setString(key, 'f' + i, 'y'.repeat(500)); return true;");
    assert.equal(await running.ask('write v after the backup'), true);
    fs.renameSync(backup, store);
    if (first === 'read') {
      // With no write to move the counter, the move is seen at the store's next
      // look at its files, within 100 ms; the bound here is generous, to catch
      // a process that never looks.
      const deadline = Date.now() + 5000;
      let seen;
      while ((seen = await running.ask('read v')) !== 'in the backup' && Date.now() < deadline) await sleep(20);
      assert.equal(seen, 'in the backup');
    }
    assert.equal(await running.ask('write w written after the move'), true);
    assert.equal(await running.ask('read v'), 'in the backup');
    assert.equal(read(store, 'w'), 'written after the move');
    assert.equal(read(store, 'f1999'), 'default');
    await running.end();
    assert.equal(integrityCheck(store), 'ok');
  });
}

test('side files another store file left are not applied to a store moved into place', { skip: STANDIN_ONLY }, async () => {
  const { store, backup } = storeWithBackup();
  // A process killed with the store open leaves its WAL, index and counter.
  const killed = spawnSync(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    for (let i = 0; i < 2000; i++) r.setString('HKEY_CURRENT_USER\\\\Software\\\\running', 'f' + i, 'y'.repeat(500));
    process.kill(process.pid, 'SIGKILL');
  `, require.resolve('../..')], { env: { ...process.env, HIVEKIT_STORE: store } });
  assert.equal(killed.signal, 'SIGKILL');
  assert.ok(fs.statSync(`${store}-wal`).size > 0, 'the killed process left its WAL');
  fs.renameSync(backup, store);
  assert.equal(read(store, 'v'), 'in the backup');
  assert.equal(read(store, 'f1'), 'default');
  assert.equal(integrityCheck(store), 'ok');
});

// A tmpfs of its own, filled: only where this process may mount one.
function fullDisk(t) {
  const mount = freshFolder();
  return mountSmallDisk(t, mount, '1m') ? mount : undefined;
}

test('a full disk with the counter missing fails the write without killing the process', { skip: STANDIN_ONLY }, async (t) => {
  const mount = fullDisk(t);
  if (mount === undefined) return;
  const store = path.join(mount, 'registry.db');
  write(store, 'v', 'stored');
  spawnSync('sh', ['-c', `dd if=/dev/zero of='${mount}/filler' bs=4096 2>/dev/null; true`]);
  fs.rmSync(`${store}-changes`, { force: true });
  // SQLite itself needs room for the WAL index to read: the process answers
  // failure, and lives (callOnce fails on a signal).
  assert.equal(callOnce(store, "return r.setString(key, 'w', 'x'.repeat(100000));"), false);
  fs.rmSync(`${mount}/filler`);
  assert.equal(read(store, 'v'), 'stored');
  assert.equal(callOnce(store, "return r.setString(key, 'w', 'room again');"), true);
  assert.equal(read(store, 'w'), 'room again');
});

// v0..v99 written and the store closed: one file, saved beside it.
function savedStore() {
  const store = freshStore();
  assert.equal(callOnce(store, "for (let i = 0; i < 100; i++) r.setString(key, 'v' + i, 'saved' + i); return true;"), true);
  const saved = path.join(path.dirname(store), 'saved.db');
  fs.copyFileSync(store, saved);
  return { store, saved };
}

// Folds the WAL into the store file, as an import does once it commits.
function checkpointByImport(store, value) {
  const reg = path.join(path.dirname(store), 'one.reg');
  fs.writeFileSync(reg, `Windows Registry Editor Version 5.00\r\n\r\n[${KEY}]\r\n"v0"="${value}"\r\n`);
  const imported = spawnSync(process.execPath, [SHIM, 'import', reg], { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(imported.status, 0, imported.stderr);
}

// SQLite's change counter and page count, which its header holds.
const headerOf = (file) => fs.readFileSync(file).subarray(24, 32);

// The store file changed under the running processes, then the copy put back:
// grown by new keys, or with only pages deep in it changed, its header as it
// was saved. Either way a write is in the WAL, on top of the file as it was.
const CHANGES = {
  grown(store) {
    assert.equal(callOnce(store, "for (let i = 0; i < 2000; i++) r.setString(key, 'g' + i, 'x'.repeat(100)); return true;"), true);
    checkpointByImport(store, 'later0');
  },
  deep(store, saved) {
    assert.equal(callOnce(store, "for (let i = 0; i < 100; i++) r.setString(key, 'v' + i, 'later' + i); return true;"), true);
    checkpointByImport(store, 'later0');
    assert.deepEqual(headerOf(store), headerOf(saved), 'the header is as it was saved');
  },
};

const PUT_BACK = [
  { what: 'the file had grown since: seen at the next read', change: 'grown', first: 'read', others: 0 },
  { what: 'the file had grown since, another process holding the store: seen at the next read', change: 'grown', first: 'read', others: 1 },
  { what: 'only pages deep in the file had changed: seen at the next write', change: 'deep', first: 'write', others: 0 },
];
for (const { what, change, first, others } of PUT_BACK) {
  test(`a saved copy put back with cp under running processes is what they read, its WAL set aside (${what})`, { skip: STANDIN_ONLY }, async () => {
    const { store, saved } = savedStore();
    const running = await startRunning(store);
    const holding = await Promise.all(Array.from({ length: others }, () => startRunning(store)));
    assert.equal(await running.ask('read v1'), 'saved1');
    for (const other of holding) assert.equal(await other.ask('read v1'), 'saved1');
    CHANGES[change](store, saved);
    write(store, 'w', 'in the WAL');
    assert.equal(await running.ask('read v1'), change === 'grown' ? 'saved1' : 'later1');
    assert.equal(await running.ask('read w'), 'in the WAL');

    execFileSync('cp', [saved, store]);
    if (first === 'write') assert.equal(await running.ask('write first after the copy'), true);
    assert.equal(await running.ask('read v1'), 'saved1', 'the copy, at once');
    assert.equal(await running.ask('read w'), 'default', 'the WAL of the earlier state is not applied');
    assert.equal(await running.ask('write after on top of the copy'), true);
    for (const other of holding) {
      assert.equal(await other.ask('read v1'), 'saved1');
      assert.equal(await other.ask('read after'), 'on top of the copy');
    }
    for (const process of [running, ...holding]) assert.equal((await process.end()).signal, null);
    assert.equal(read(store, 'v1'), 'saved1');
    assert.equal(read(store, 'g1'), 'default');
    assert.equal(read(store, 'w'), 'default');
    assert.equal(read(store, 'after'), 'on top of the copy');
    if (first === 'write') assert.equal(read(store, 'first'), 'after the copy');
    assert.equal(staleWals(path.dirname(store)).length, 1, 'the WAL is set aside, not deleted');
    assert.equal(integrityCheck(store), 'ok');
  });
}

// Another store's WAL, left by a process killed with 50 values in it.
function otherStoresWal() {
  const other = freshStore();
  const killed = spawnSync(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    for (let i = 0; i < 50; i++) r.setString(${JSON.stringify(KEY)}, 'v' + i, 'other' + i);
    process.kill(process.pid, 'SIGKILL');
  `, require.resolve('../..')], { env: { ...process.env, HIVEKIT_STORE: other } });
  assert.equal(killed.signal, 'SIGKILL');
  return `${other}-wal`;
}

// Moved, the WAL the writer wrote lives on through its descriptor, and what it
// acknowledged is kept; copied over it (cp keeps the inode), its bytes are gone
// with what they held, and the store goes on from its file.
const OTHER_WALS = [
  { how: 'moved over the live one under a running writer', others: 0, put: (from, to) => fs.renameSync(from, to), kept: true },
  { how: 'moved over the live one under a running writer and another process', others: 1, put: (from, to) => fs.renameSync(from, to), kept: true },
  { how: 'copied over the live one under a running writer', others: 0, put: (from, to) => execFileSync('cp', [from, to]), kept: false },
];
for (const { how, others, put, kept } of OTHER_WALS) {
  test(`another store's WAL ${how} is never applied, and no acknowledged write it did not overwrite is lost`, { skip: STANDIN_ONLY }, async () => {
    const otherWal = otherStoresWal();
    const otherBytes = fs.readFileSync(otherWal);
    const store = freshStore();
    const running = await startRunning(store);
    for (let i = 0; i < 50; i++) assert.equal(await running.ask(`write v${i} mine${i}`), true);
    const holding = await Promise.all(Array.from({ length: others }, () => startRunning(store)));
    for (const other of holding) assert.equal(await other.ask('read v1'), 'mine1');

    put(otherWal, `${store}-wal`);
    // With another process holding the store's own WAL, the writer waits until
    // that process has noticed, at a call of its own, and let go of it.
    const deadline = Date.now() + 10_000;
    let written;
    while ((written = await running.ask('write after acknowledged')) !== true && Date.now() < deadline) {
      for (const other of holding) assert.equal(await other.ask('read v1'), 'mine1');
      await sleep(50);
    }
    assert.equal(written, true);
    assert.equal(await running.ask('read v1'), kept ? 'mine1' : 'default');
    for (const other of holding) assert.equal(await other.ask('read after'), 'acknowledged');
    for (const process of [running, ...holding]) assert.equal((await process.end()).signal, null);
    assert.deepEqual(Array.from({ length: 50 }, (_, i) => read(store, `v${i}`)).filter((value, i) => value !== (kept ? `mine${i}` : 'default')), []);
    assert.equal(read(store, 'after'), 'acknowledged');
    const [aside] = staleWals(path.dirname(store));
    assert.ok(aside, 'the other store\'s WAL is set aside');
    assert.deepEqual(fs.readFileSync(path.join(path.dirname(store), aside)), otherBytes, 'whole');
    assert.equal(integrityCheck(store), 'ok');
  });
}
