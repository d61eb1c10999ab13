'use strict';
// The same load within one process: eight worker threads write 2,000 values each
// while four others and the main thread read them, all through the one store of
// this process.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onWindows, testKey } = require('./helpers/host');

// The load's keys, this file's own on a registry that the files share (Windows).
process.env.HIVEKIT_LOAD_KEY = `HKEY_CURRENT_USER\\${testKey('load-threads')}`;

const path = require('node:path');
const { registry, storeFile, directory } = require('./helpers/store');
const { integrityCheck, runRoleInThread, runLoad } = require('./helpers/store-file');
const load = require('./helpers/load-roles');

const WRITERS = 8;
const READERS = 4;
const COUNT = 2000;

test('8 writer threads and 4 reader threads share the process store', { timeout: 150_000 }, async (t) => {
  const stopFile = path.join(directory, 'stop-reader-threads');
  const { writers, reads, writeSeconds } =
    await runLoad(runRoleInThread, { writers: WRITERS, readers: READERS, count: COUNT, stopFile });

  const writes = writers.reduce((sum, w) => sum + w.writes, 0);
  const readCount = reads.reduce((sum, r) => sum + r.reads, 0);
  t.diagnostic(`${WRITERS} writer threads, ${writes} writes in ${writeSeconds.toFixed(1)} s; ` +
    `${READERS} reader threads, ${readCount} reads`);

  assert.deepEqual(writers.map((w) => w.refused), Array(WRITERS).fill(0), 'every write answered true');
  assert.deepEqual(reads.flatMap((r) => r.faults), [], 'every read absent or whole');
  assert.ok(reads.every((r) => r.reads > 0));

  assert.deepEqual(load.valuesNotAsWritten(registry, WRITERS, COUNT), [], 'every value as written');
  assert.ok(load.sharedTextIsWhole(registry.getString(load.SHARED_KEY, 'shared', ''), WRITERS));
  if (!onWindows) assert.equal(integrityCheck(storeFile), 'ok');
});
