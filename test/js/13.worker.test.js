'use strict';
// The addon keeps no state of its own, so it loads and works in worker threads
// exactly as on the main thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { registry } = require('./helpers/store');
const { testKey, listingOf } = require('./helpers/host');

const BASE = `HKEY_CURRENT_USER\\${testKey('worker')}`;

// Every function once, on a key of the caller's choosing; the results are compared.
function exercise(registry, key) {
  return [
    registry.setUInt32(key, 'n', -1),
    registry.getUInt32(key, 'n', 0),
    registry.setString(key, 's', 'é\u{1F600}'),
    registry.getString(key, 's', 'default'),
    registry.setBinaryValue(key, 'b', 'two'),
    registry.getKeyValues(key.slice('HKEY_CURRENT_USER\\'.length)),
    registry.deleteKey(key, 'n'),
    registry.getRegistryKeyName('café'),
  ];
}

function inWorker(key) {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const registry = require(workerData.entry);
    const exercise = ${exercise.toString()};
    parentPort.postMessage(exercise(registry, workerData.key));
  `;
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, {
      eval: true,
      workerData: { entry: require.resolve('../..'), key },
    });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

test('the eight functions work in a worker as on the main thread', async () => {
  // Fresh keys on both sides, so that the listings compare alike.
  const expected = exercise(registry, `${BASE}\\main`);
  const fromWorker = await inWorker(`${BASE}\\worker`);
  assert.deepEqual(fromWorker, expected);
  assert.deepEqual(expected.slice(0, 5), [true, -1, true, 'é\u{1F600}', true]);
  assert.deepEqual(expected[5], listingOf([['n', '\uFFFD\uFFFD\uFFFD\uFFFD'], ['s', 'é\u{1F600}'], ['b', 'two']]));
});

test('several workers at once each load the addon', async () => {
  const keys = [1, 2, 3, 4].map((i) => `${BASE}\\w${i}`);
  const results = await Promise.all(keys.map(inWorker));
  for (const result of results) assert.equal(result[7], 'café_h176734187');
  for (const key of keys) assert.equal(registry.getString(key, 's', 'default'), 'é\u{1F600}');
});
