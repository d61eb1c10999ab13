'use strict';
// The addon keeps no state of its own, so it loads and works in worker threads
// exactly as on the main thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { registry } = require('./helpers/store');
const { testKey, listingOf, LISTING_ORDER, STANDIN_ONLY } = require('./helpers/host');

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
  assert.deepEqual(expected[5], listingOf([['n', '\uFFFD\uFFFD\uFFFD\uFFFD'], ['s', 'é\u{1F600}'], ['b', 'two']]), LISTING_ORDER);
});

test('several workers at once each load the addon', async () => {
  const keys = [1, 2, 3, 4].map((i) => `${BASE}\\w${i}`);
  const results = await Promise.all(keys.map(inWorker));
  for (const result of results) assert.equal(result[7], 'café_h176734187');
  for (const key of keys) assert.equal(registry.getString(key, 's', 'default'), 'é\u{1F600}');
});

// The store's connection belongs to the process, and lives while any
// environment that loaded the addon does: when the last one ends, it closes,
// and the last process to close leaves the store one file.
test('when the only environment that used the store, a worker, ends, the store is one file again', { skip: STANDIN_ONLY }, async () => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { spawnSync } = require('node:child_process');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-worker-'));
  const store = path.join(dir, 'registry.db');
  const result = spawnSync(process.execPath, ['-e', `
    const fs = require('node:fs');
    const { Worker } = require('node:worker_threads');
    const files = () => fs.readdirSync(${JSON.stringify(dir)}).sort();
    const worker = new Worker(\`
      const r = require(\${JSON.stringify(process.argv[1])});
      r.setString('HKEY_CURRENT_USER\\\\\\\\Software\\\\\\\\worker', 'v', 'kept');
      // Stays until the main thread has looked at the folder.
      const { parentPort } = require('node:worker_threads');
      parentPort.once('message', () => parentPort.close());
      parentPort.postMessage('written');
    \`, { eval: true });
    let during;
    worker.on('message', () => { during = files(); worker.postMessage('seen'); });
    worker.on('exit', () => {
      // The main thread goes on; it never loaded the addon.
      setTimeout(() => process.stdout.write(JSON.stringify({ during, after: files() })), 50);
    });
  `, require.resolve('../..')], { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  const { during, after } = JSON.parse(result.stdout);
  assert.deepEqual(during, ['registry.db', 'registry.db-changes', 'registry.db-shm', 'registry.db-wal']);
  assert.deepEqual(after, ['registry.db']);
  const read = spawnSync(process.execPath, ['-e', `process.stdout.write(require(process.argv[1]).getString('HKEY_CURRENT_USER\\\\Software\\\\worker', 'v', 'lost'))`,
    require.resolve('../..')], { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(read.stdout, 'kept');
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a worker that ends leaves the store open for the main thread that uses it too', async () => {
  const key = `${BASE}\\shared`;
  assert.equal(registry.setString(key, 'main', 'before'), true);
  await inWorker(key);
  assert.equal(registry.getString(key, 'main', 'lost'), 'before');
  assert.equal(registry.setString(key, 'main', 'after'), true);
  assert.equal(registry.getString(key, 'main', 'lost'), 'after');
});
