'use strict';
// A store where the side files cannot grow as they would: processes under a
// file-size limit (ulimit -f, systemd's LimitFSIZE), and a full disk. The store
// serves them, its command reports a write past the limit instead of dying of
// SIGXFSZ, a new reader on a full disk sees every acknowledged write, and once
// there is room again writes succeed and the last process takes the side files.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { STANDIN_ONLY } = require('./helpers/host');
const { caseFolders, mountSmallDisk, ROLES, runRole } = require('./helpers/store-file');
const { runForJson } = require('./helpers/json-process');
const { startRunning } = require('./helpers/running-store');
const { SHIM, succeed } = require('./helpers/cli');

const { freshFolder } = caseFolders('hivekit-no-room-');
const MiB = 1024 * 1024;
const SIDES = ['-wal', '-shm', '-changes'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const noPrlimit = () => !STANDIN_ONLY && spawnSync('prlimit', ['--fsize=1048576', 'true']).status !== 0 &&
  'prlimit (util-linux) cannot set a file-size limit here';

// Under a limit of bytes per file.
const limitedRole = (bytes, role, args, store) => runForJson(role, 'prlimit',
  [`--fsize=${bytes}`, process.execPath, ROLES, role, JSON.stringify(args)],
  { env: { ...process.env, HIVEKIT_STORE: store } });
const limitedCommand = (bytes, args, store) => spawnSync('prlimit',
  [`--fsize=${bytes}`, process.execPath, SHIM, ...args],
  { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8', timeout: 60_000 });

function regFile(file, values) {
  const lines = ['Windows Registry Editor Version 5.00', '', '[HKEY_CURRENT_USER\\Software\\no-room]'];
  for (let i = 0; i < values; i++) lines.push(`"v${i}"="${'value '.repeat(20)}${i}"`);
  fs.writeFileSync(file, `${lines.join('\r\n')}\r\n`);
}

// 16 MiB lies past the lock table's page in the -shm; 1 MiB short of it.
for (const limit of [16 * MiB, MiB]) {
  test(`a process limited to ${limit / MiB} MiB per file writes and reads, and the command imports and exports`, { skip: STANDIN_ONLY || noPrlimit() }, async () => {
    const folder = freshFolder();
    const store = path.join(folder, 'registry.db');
    const written = await limitedRole(limit, 'writer', { id: 0, count: 300, writers: 1 }, store);
    assert.equal(written.refused, 0);
    const check = await limitedRole(limit, 'acknowledgedCheck', { acknowledged: [300] }, store);
    assert.deepEqual(check.wrong, []);

    regFile(path.join(folder, 'in.reg'), 10);
    const imported = limitedCommand(limit, ['import', path.join(folder, 'in.reg')], store);
    assert.deepEqual([imported.status, imported.signal], [0, null], imported.stderr);
    const exported = limitedCommand(limit, ['export', '-o', path.join(folder, 'out.reg'), 'HKEY_CURRENT_USER\\Software\\no-room'], store);
    assert.deepEqual([exported.status, exported.signal], [0, null], exported.stderr);
    assert.match(fs.readFileSync(path.join(folder, 'out.reg'), 'utf16le'), /"v9"="/);
  });
}

test('an export that would pass the file-size limit fails with the reason, and the command lives', { skip: STANDIN_ONLY || noPrlimit() }, () => {
  const folder = freshFolder();
  const store = path.join(folder, 'registry.db');
  regFile(path.join(folder, 'in.reg'), 5000);  // about 1.3 MB as UTF-16
  succeed(['import', path.join(folder, 'in.reg')], store);
  const exported = limitedCommand(MiB, ['export', '-o', path.join(folder, 'out.reg')], store);
  assert.deepEqual([exported.status, exported.signal], [1, null]);
  assert.match(exported.stderr, /File too large/);
});

// A tmpfs of its own, 6 MiB, with 1 MiB of ballast that stands for the room
// that comes back: only where this process may mount one.
function smallDisk(t) {
  const mount = freshFolder();
  return mountSmallDisk(t, mount, '6m') ? mount : undefined;
}

// Three writers write until the disk is full; then, with the disk filled to the
// last byte, the WAL index is gone: a reader must make it anew and finds no
// room for it. Resolves with what each writer acknowledged.
async function fillWithWrites(mount, store) {
  fs.writeFileSync(path.join(mount, 'ballast'), Buffer.alloc(MiB));
  const env = { ...process.env, HIVEKIT_STORE: store };
  const writers = await Promise.all([0, 1, 2].map((id) => runRole('timedWriter', { id, seconds: 60 }, env)));
  assert.ok(writers.every((writer) => writer.refused), 'the disk filled up');
  fs.rmSync(`${store}-shm`, { force: true });
  fillToTheLastByte(mount);
  return writers.map((writer) => writer.acknowledged);
}

// Writes files in the mount until no byte more fits: pages first, then single
// bytes. In this process rather than with dd, which the sanitizer stage's
// LD_PRELOAD would load its runtimes into.
function fillToTheLastByte(mount) {
  for (const [name, size] of [['filler', 4096], ['filler2', 1]]) {
    const fd = fs.openSync(path.join(mount, name), 'w');
    try {
      for (const chunk = Buffer.alloc(size); ;) fs.writeSync(fd, chunk);
    } catch (error) {
      if (error.code !== 'ENOSPC') throw error;
    } finally {
      fs.closeSync(fd);
    }
  }
}

function makeRoom(mount) {
  for (const file of ['ballast', 'filler', 'filler2']) fs.rmSync(path.join(mount, file), { force: true });
}

const sidesLeft = (store) => SIDES.filter((side) => fs.existsSync(store + side));

test('on a full disk a new reader sees every acknowledged write; with room again the last process takes the side files', { skip: STANDIN_ONLY }, async (t) => {
  const mount = smallDisk(t);
  if (mount === undefined) return;
  const store = path.join(mount, 'registry.db');
  const env = { ...process.env, HIVEKIT_STORE: store };
  const acknowledged = await fillWithWrites(mount, store);
  const running = await startRunning(store);
  assert.equal(await running.ask('read v'), 'default');
  const check = await runRole('acknowledgedCheck', { acknowledged, probe: true }, env);
  assert.deepEqual(check.wrong, [], `${check.wrongCount} of ${acknowledged.reduce((a, b) => a + b)} acknowledged writes out of view`);
  assert.equal(check.wrote, false, 'a write on a full disk answers false');
  // The running process read on the full disk and ends once there is room.
  makeRoom(mount);
  const end = await running.end();
  assert.equal(end.signal, null, end.stderr);
  assert.deepEqual(sidesLeft(store), []);
  assert.deepEqual((await runRole('acknowledgedCheck', { acknowledged }, env)).wrong, []);
});

test('a process that read on a full disk writes again soon after room returns', { skip: STANDIN_ONLY }, async (t) => {
  const mount = smallDisk(t);
  if (mount === undefined) return;
  const store = path.join(mount, 'registry.db');
  const acknowledged = await fillWithWrites(mount, store);
  const running = await startRunning(store);
  assert.equal(await running.ask('write v full'), false);
  makeRoom(mount);
  let wrote = false;
  for (const deadline = Date.now() + 10_000; !wrote && Date.now() < deadline; await sleep(100)) {
    wrote = await running.ask('write v room');
  }
  assert.equal(wrote, true, 'a write acknowledged within 10 s of room returning');
  assert.equal(await running.ask('read v'), 'room');
  await running.end();
  assert.deepEqual(sidesLeft(store), []);
  const env = { ...process.env, HIVEKIT_STORE: store };
  assert.deepEqual((await runRole('acknowledgedCheck', { acknowledged }, env)).wrong, []);
});
