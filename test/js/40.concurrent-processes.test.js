'use strict';
// Eight processes write 2,000 values each while four others read them: every
// write answers true, no value is lost, every read is absent or exactly a value
// that was written, and the store passes SQLite's integrity check afterwards.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { registry, storeFile, directory } = require('./helpers/store');
const { integrityCheck, runRole } = require('./helpers/store-file');
const load = require('./helpers/load-roles');

const WRITERS = 8;
const READERS = 4;
const COUNT = 2000;

// Every value of every writer, as this process reads it now.
function checkAllValues(reader) {
  const wrong = [];
  for (let w = 0; w < WRITERS; w++) {
    for (let i = 0; i < COUNT; i++) {
      const got = i % 2 === 0
        ? reader.getUInt32(load.writerKey(w), load.valueName(i), load.ABSENT_NUMBER)
        : reader.getString(load.writerKey(w), load.valueName(i), load.ABSENT_TEXT);
      if (got !== (i % 2 === 0 ? load.numberOf(w, i) : load.textOf(w, i))) wrong.push(`${w}/${i}`);
    }
  }
  return wrong;
}

test('8 writer processes and 4 reader processes share one store', { timeout: 150_000 }, async (t) => {
  const stopFile = path.join(directory, 'stop-readers');
  const readers = Array.from({ length: READERS }, () =>
    runRole('reader', { writers: WRITERS, count: COUNT, stopFile, seconds: 120 }));
  const started = Date.now();
  const writers = await Promise.all(Array.from({ length: WRITERS }, (_, id) =>
    runRole('writer', { id, count: COUNT, writers: WRITERS })));
  const writeSeconds = (Date.now() - started) / 1000;
  fs.writeFileSync(stopFile, '');
  const reads = await Promise.all(readers);

  const writes = writers.reduce((sum, w) => sum + w.writes, 0);
  const readCount = reads.reduce((sum, r) => sum + r.reads, 0);
  const presentCount = reads.reduce((sum, r) => sum + r.present, 0);
  t.diagnostic(`${WRITERS} writers, ${writes} writes in ${writeSeconds.toFixed(1)} s; ` +
    `${READERS} readers, ${readCount} reads, ${presentCount} of them found a value`);

  assert.deepEqual(writers.map((w) => w.refused), Array(WRITERS).fill(0), 'every write answered true');
  assert.deepEqual(reads.flatMap((r) => r.faults), [], 'every read absent or whole');
  assert.ok(reads.every((r) => r.reads > 0), 'every reader read while the writers wrote');

  assert.deepEqual(checkAllValues(registry), [], 'no value lost');
  assert.ok(load.sharedTextIsWhole(registry.getString(load.SHARED_KEY, 'shared', ''), WRITERS));
  const [names] = registry.getKeyValues(load.writerKey(3).slice('HKEY_CURRENT_USER\\'.length));
  assert.equal(names.length, COUNT);
  assert.equal(integrityCheck(storeFile), 'ok');
});
