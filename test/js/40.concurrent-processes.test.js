'use strict';
// Eight processes write 2,000 values each while four others read them: every
// write answers true, no value is lost, every read is absent or exactly a value
// that was written, and the store passes SQLite's integrity check afterwards.
const test = require('node:test');
const assert = require('node:assert/strict');
const { STANDIN_ONLY } = require('./helpers/host');
const path = require('node:path');
const { registry, storeFile, directory } = require('./helpers/store');
const { integrityCheck, runRole, runLoad } = require('./helpers/store-file');
const load = require('./helpers/load-roles');

const WRITERS = 8;
const READERS = 4;
const COUNT = 2000;

test('8 writer processes and 4 reader processes share one store', { skip: STANDIN_ONLY, timeout: 150_000 }, async (t) => {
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
  assert.equal(integrityCheck(storeFile), 'ok');
});
