'use strict';
// Eight processes write 2,000 values each while four others read them: every
// write answers true, no value is lost, every read is absent or exactly a value
// that was written, and the store passes SQLite's integrity check afterwards.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onWindows, testKey, listingOf, LISTING_ORDER, STANDIN_ONLY } = require('./helpers/host');

// The load's keys, this file's own on a registry that the files share (Windows).
process.env.HIVEKIT_LOAD_KEY = `HKEY_CURRENT_USER\\${testKey('load-processes')}`;

const path = require('node:path');
const { registry, storeFile, directory } = require('./helpers/store');
const { integrityCheck, runRole, runLoad } = require('./helpers/store-file');
const load = require('./helpers/load-roles');

const WRITERS = 8;
const READERS = 4;
const COUNT = 2000;

test('8 writer processes and 4 reader processes share one store', { timeout: 150_000 }, async (t) => {
  const stopFile = path.join(directory, 'stop-readers');
  const { writers, reads, writeSeconds } =
    await runLoad(runRole, { writers: WRITERS, readers: READERS, count: COUNT, stopFile });

  const writes = writers.reduce((sum, w) => sum + w.writes, 0);
  const readCount = reads.reduce((sum, r) => sum + r.reads, 0);
  const presentCount = reads.reduce((sum, r) => sum + r.present, 0);
  t.diagnostic(`${WRITERS} writers, ${writes} writes in ${writeSeconds.toFixed(1)} s; ` +
    `${READERS} readers, ${readCount} reads, ${presentCount} of them found a value`);

  assert.deepEqual(writers.map((w) => w.refused), Array(WRITERS).fill(0), 'every write answered true');
  assert.deepEqual(reads.flatMap((r) => r.faults), [], 'every read absent or whole');
  assert.ok(reads.every((r) => r.reads > 0), 'every reader read while the writers wrote');

  assert.deepEqual(load.valuesNotAsWritten(registry, WRITERS, COUNT), [], 'no value lost');
  assert.ok(load.sharedTextIsWhole(registry.getString(load.SHARED_KEY, 'shared', ''), WRITERS));
  const [names] = registry.getKeyValues(load.writerKey(3).slice('HKEY_CURRENT_USER\\'.length));
  assert.equal(names.length, COUNT);
  if (!onWindows) assert.equal(integrityCheck(storeFile), 'ok');
});

// A listing takes one snapshot of its key, so another process's writes cannot
// make it read the key again for every value. Quiet it takes some tens of ms
// here; the bound is generous, there only to catch a listing gone quadratic
// (tens of seconds).
test('a key of 20,000 values lists whole while another process writes', { timeout: 120_000 }, async () => {
  const { execFileSync, spawn } = require('node:child_process');
  const fs = require('node:fs');
  const listed = testKey('listed');
  const pairs = Array.from({ length: 20000 }, (_, i) => [`v${i}`, `data ${i}`]);
  if (onWindows) {
    // reg import of 20,000 values takes Wine minutes; the addon a second.
    for (const [name, data] of pairs) assert.equal(registry.setString(`HKEY_CURRENT_USER\\${listed}`, name, data), true);
  } else {
    const lines = ['Windows Registry Editor Version 5.00', '', `[HKEY_CURRENT_USER\\${listed}]`];
    for (const [name, data] of pairs) lines.push(`"${name}"="${data}"`);
    const seed = path.join(directory, 'listed.reg');
    fs.writeFileSync(seed, `${lines.join('\r\n')}\r\n`);
    execFileSync(require('../../lib/built').command, ['import', seed], { env: process.env });
  }
  const writer = spawn(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    for (let i = 0; ; i++) r.setUInt32(process.argv[2], 'n', i);
  `, require.resolve('../..'), `HKEY_CURRENT_USER\\${testKey('elsewhere')}`], { env: process.env, stdio: 'ignore' });
  try {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const started = Date.now();
    const listing = registry.getKeyValues(listed);
    const seconds = (Date.now() - started) / 1000;
    assert.equal(listing[0].length, 20000);
    assert.deepEqual(listing, listingOf(pairs), LISTING_ORDER);
    assert.ok(seconds < 10, `listing took ${seconds} s`);
  } finally {
    writer.kill();
  }
});

// Readers always present keep SQLite's own checkpoint from restarting the WAL,
// which grew to 45-52 MiB in these 5 s on a 15-core machine, and further under
// heavier load. The store restarts it once it passes 16 MiB, so that it stays
// below twice that; and the processes, ending together, leave one file (two
// closing at once used to leave the WAL behind).
test('the WAL stays bounded under writers and readers in tight loops', { skip: STANDIN_ONLY, timeout: 60_000 }, async (t) => {
  const fs = require('node:fs');
  const folder = fs.mkdtempSync(path.join(directory, 'wal-bound-'));
  const file = path.join(folder, 'registry.db');
  const env = { ...process.env, HIVEKIT_STORE: file };
  const seconds = 5;
  const writers = 6;
  const count = 2000;
  const stopFile = path.join(folder, 'stop');
  let largest = 0;
  const sample = setInterval(() => {
    try {
      largest = Math.max(largest, fs.statSync(`${file}-wal`).size);
    } catch {
      // not made yet, or gone between two commits of the last process
    }
  }, 10);
  let written;
  let read;
  try {
    const reading = Array.from({ length: 3 }, () =>
      runRole('reader', { writers, count, stopFile, seconds: seconds + 30 }, env));
    try {
      written = await Promise.all(Array.from({ length: writers }, (_, id) =>
        runRole('loopWriter', { id, count, seconds }, env)));
    } finally {
      fs.writeFileSync(stopFile, '');
    }
    read = await Promise.all(reading);
  } finally {
    clearInterval(sample);
  }
  const writes = written.reduce((sum, w) => sum + w.writes, 0);
  t.diagnostic(`${writes} writes in ${seconds} s, ${read.reduce((sum, r) => sum + r.reads, 0)} reads; ` +
    `largest WAL ${(largest / 2 ** 20).toFixed(1)} MiB`);
  assert.deepEqual(written.map((w) => w.refused), Array(writers).fill(0), 'every write answered true');
  assert.deepEqual(read.flatMap((r) => r.faults), [], 'every read absent or whole');
  assert.ok(largest > 0, 'the WAL was sampled while the writers wrote');
  assert.ok(largest < 32 * 2 ** 20, `the WAL reached ${largest} bytes`);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['registry.db', 'stop'], 'one store file once all ended');
  assert.equal(integrityCheck(file), 'ok');
});
