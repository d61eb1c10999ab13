'use strict';
// The same load within one process: eight worker threads write 2,000 values each
// while four others and the main thread read them, all through the one store of
// this process.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { registry, storeFile, directory } = require('./helpers/store');
const { integrityCheck, ROLES } = require('./helpers/store-file');
const load = require('./helpers/load-roles');

const WRITERS = 8;
const READERS = 4;
const COUNT = 2000;

function inWorker(loadRole, args) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(ROLES, { workerData: { loadRole, args } });
    let result;
    worker.once('message', (message) => { result = message; });
    worker.once('error', reject);
    worker.once('exit', (code) => (code === 0 && result ? resolve(result) : reject(new Error(`worker exit ${code}`))));
  });
}

test('8 writer threads and 4 reader threads share the process store', { timeout: 150_000 }, async (t) => {
  const stopFile = path.join(directory, 'stop-reader-threads');
  const readers = Array.from({ length: READERS }, () =>
    inWorker('reader', { writers: WRITERS, count: COUNT, stopFile, seconds: 120 }));
  const started = Date.now();
  const writers = await Promise.all(Array.from({ length: WRITERS }, (_, id) =>
    inWorker('writer', { id, count: COUNT, writers: WRITERS })));
  const writeSeconds = (Date.now() - started) / 1000;
  fs.writeFileSync(stopFile, '');
  const reads = await Promise.all(readers);

  const writes = writers.reduce((sum, w) => sum + w.writes, 0);
  const readCount = reads.reduce((sum, r) => sum + r.reads, 0);
  t.diagnostic(`${WRITERS} writer threads, ${writes} writes in ${writeSeconds.toFixed(1)} s; ` +
    `${READERS} reader threads, ${readCount} reads`);

  assert.deepEqual(writers.map((w) => w.refused), Array(WRITERS).fill(0), 'every write answered true');
  assert.deepEqual(reads.flatMap((r) => r.faults), [], 'every read absent or whole');
  assert.ok(reads.every((r) => r.reads > 0));

  for (let w = 0; w < WRITERS; w++) {
    for (let i = 0; i < COUNT; i++) {
      const got = i % 2 === 0
        ? registry.getUInt32(load.writerKey(w), load.valueName(i), load.ABSENT_NUMBER)
        : registry.getString(load.writerKey(w), load.valueName(i), load.ABSENT_TEXT);
      assert.equal(got, i % 2 === 0 ? load.numberOf(w, i) : load.textOf(w, i), `writer ${w} value ${i}`);
    }
  }
  assert.ok(load.sharedTextIsWhole(registry.getString(load.SHARED_KEY, 'shared', ''), WRITERS));
  assert.equal(integrityCheck(storeFile), 'ok');
});
