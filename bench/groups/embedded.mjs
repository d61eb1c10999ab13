// hivekit beside the embedded stores a user would pick instead: node:sqlite,
// better-sqlite3 (bench/peers) and lmdb, on the same data (bench/lib/tree.mjs).
// The SQLite stores run in WAL mode with synchronous = NORMAL, one table of
// (key, name, value) and one prepared upsert per write; lmdb runs with noSync,
// each write committed by putSync. One library per process:
//
//   embedded.mjs LIBRARY seed STORE          fills a peer's store with the tree
//   embedded.mjs LIBRARY trials STORE        the timed trials on a filled store
//   embedded.mjs LIBRARY writer STORE INDEX START DURATION
//                                            one of several writer processes:
//                                            writes from START (epoch ms) for
//                                            DURATION ms and reports its count
//
// HIVEKIT_STORE names hivekit's store, which the runner fills with hivekit import.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, medianNs, report } from '../lib/timing.mjs';
import { forEachTreeValue, kTreeDepths, treeReads } from '../lib/tree.mjs';

const [library, mode, store, ...rest] = process.argv.slice(2);
const peers = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'peers',
  'package.json'));

const kBenchKey = 'HKEY_CURRENT_USER\\Software\\hivekit-bench\\embedded';
const kListKey = `${kBenchKey}\\list10`;
const kListed = 10;
const writerKey = (index) => `HKEY_CURRENT_USER\\Software\\hivekit-bench\\writers\\w${index}`;

// What each library does, in the same words: read(path, name) gives the text or
// undefined, write(path, name, value) commits one value, list(path) gives the
// [name, value] pairs of a key, fill(forEach) writes every value of a visitor in
// one transaction.
function sqliteStore(db) {
  db.exec('PRAGMA busy_timeout = 5000');
  db.exec('PRAGMA journal_mode = WAL');
  db.exec('PRAGMA synchronous = NORMAL');
  db.exec('CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL, name TEXT NOT NULL, value,' +
    ' PRIMARY KEY (key, name))');
  const upsert = db.prepare('INSERT INTO settings (key, name, value) VALUES (?, ?, ?)' +
    ' ON CONFLICT (key, name) DO UPDATE SET value = excluded.value');
  const select = db.prepare('SELECT value FROM settings WHERE key = ? AND name = ?');
  const listing = db.prepare('SELECT name, value FROM settings WHERE key = ?');
  return {
    read: (key, name) => select.get(key, name)?.value,
    write: (key, name, value) => upsert.run(key, name, value),
    list: (key) => listing.all(key).map((row) => [row.name, row.value]),
    fill(forEach) {
      db.exec('BEGIN');
      forEach((key, name, value) => upsert.run(key, name, value));
      db.exec('COMMIT');
    },
  };
}

async function openLibrary() {
  switch (library) {
    case 'hivekit': {
      const { registry } = await import('../lib/trial.mjs');
      const { getString, setUInt32, setString, getKeyValues } = registry;
      return {
        read: (key, name) => {
          const text = getString(key, name, '\u0000');
          return text === '\u0000' ? undefined : text;
        },
        write: (key, name, value) => (typeof value === 'number' ? setUInt32 : setString)(key, name, value),
        // getKeyValues takes a path beneath HKEY_CURRENT_USER, without the prefix.
        list: (key) => {
          const [names, values] = getKeyValues(key.slice('HKEY_CURRENT_USER\\'.length));
          return names.map((name, i) => [name, values[i]]);
        },
      };
    }
    case 'node:sqlite': {
      const { DatabaseSync } = await import('node:sqlite');
      return sqliteStore(new DatabaseSync(store));
    }
    case 'better-sqlite3': {
      const Database = peers('better-sqlite3');
      return sqliteStore(new Database(store));
    }
    case 'lmdb': {
      const db = peers('lmdb').open({ path: store, noSync: true });
      // A value's key: its key's path and its name, apart by a character that
      // sorts before the backslash, so that a key's own values lie together.
      const at = (key, name) => `${key}:${name}`;
      return {
        read: (key, name) => db.get(at(key, name)),
        write: (key, name, value) => db.putSync(at(key, name), value),
        list: (key) => [...db.getRange({ start: `${key}:`, end: `${key};` })]
          .map(({ key: stored, value }) => [stored.slice(key.length + 1), value]),
        fill(forEach) {
          db.transactionSync(() => forEach((key, name, value) => db.put(at(key, name), value)));
        },
      };
    }
    default:
      throw new Error(`unknown library ${library}`);
  }
}

async function trials(db) {
  const results = {};
  // The reads that miss hivekit's cache first, while the store is as it was filled.
  for (const depth of kTreeDepths) {
    const read = treeReads(depth);
    // Checked half a round of values on, so that the timed reads begin with
    // values not read yet.
    for (let i = 250000; i < 250064; i++) {
      const { path: key, name, data } = read(i);
      expect(`${library} read at depth ${depth}`, db.read(key, name) === data);
    }
    let i = 0;
    results[`coldRead${depth}`] = await medianNs(() => {
      const { path: key, name } = read(i++);
      return db.read(key, name);
    });
  }

  db.write(kBenchKey, 'text', 'a text value');
  for (let i = 0; i < kListed; i++) db.write(kListKey, `value${i}`, `data ${i}`);
  expect(`${library} read`, db.read(kBenchKey, 'text') === 'a text value');
  results.cachedRead = await medianNs(() => db.read(kBenchKey, 'text'));
  expect(`${library} listing`, db.list(kListKey).length === kListed);
  results.list10 = await medianNs(() => db.list(kListKey));
  let n = 0;
  expect(`${library} write`, db.write(kBenchKey, 'number', n) !== false);
  results.write32 = await medianNs(() => db.write(kBenchKey, 'number', ++n));
  return results;
}

// One writer of several: opens the store at once (the others do the same, on a
// store none has made yet) and tries again when that fails, counting the
// failures; then writes its own value from start for duration ms.
async function writer(index, start, duration) {
  let db;
  let openFailures = 0;
  let lastError = '';
  while (db === undefined) {
    try {
      db = await openLibrary();
      if (db.write(writerKey(index), 'counter', 0) === false) throw new Error('the first write failed');
    } catch (error) {
      db = undefined;
      lastError = error.message;
      if (++openFailures > 50) throw error;
    }
  }
  const pause = new Int32Array(new SharedArrayBuffer(4));
  if (start > Date.now()) Atomics.wait(pause, 0, 0, start - Date.now());
  const end = start + duration;
  let count = 0;
  while (Date.now() < end) db.write(writerKey(index), 'counter', ++count);
  report({ count, openFailures, lastError });
}

if (mode === 'writer') {
  const [index, start, duration] = rest.map(Number);
  await writer(index, start, duration);
} else {
  if (mode === 'seed') {
    for (const suffix of ['', '-wal', '-shm', '-lock']) fs.rmSync(store + suffix, { recursive: true, force: true });
  }
  const db = await openLibrary();
  if (mode === 'seed') {
    db.fill(forEachTreeValue);
    report({});
  } else {
    report(await trials(db));
  }
}
