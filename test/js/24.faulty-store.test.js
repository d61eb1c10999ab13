'use strict';
// A store that cannot serve: every function answers its default, false or two
// empty arrays, nothing throws, and the file is left exactly as it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { directory } = require('./helpers/store');

const ENTRY = require.resolve('../..');

// Runs every function in a fresh process against the given store.
function callEverything(storeFile) {
  const script = `
    const r = require(process.argv[1]);
    const key = 'HKEY_CURRENT_USER\\\\Software\\\\faulty';
    process.stdout.write(JSON.stringify([
      r.getString(key, 'v', 'default'),
      r.getString('Software\\\\faulty', 'v', 'default'),
      r.getUInt32(key, 'v', 77),
      r.setUInt32(key, 'v', 1),
      r.setString(key, 'v', 'x'),
      r.setBinaryValue(key, 'v', 'x'),
      r.deleteKey(key, 'v'),
      r.getKeyValues('Software\\\\faulty'),
      r.getRegistryKeyName('abc'),
    ]));
  `;
  const output = execFileSync(process.execPath, ['-e', script, ENTRY], {
    env: { ...process.env, HIVEKIT_STORE: storeFile },
  });
  return JSON.parse(output.toString());
}

const FAILED = ['default', 'default', 77, false, false, false, false, [[], []], 'abc_h193409669'];

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

function makeForeignDatabase(file) {
  // Another application's SQLite database, made by the sqlite3 shell.
  execFileSync('sqlite3', [file, 'CREATE TABLE settings(name TEXT, value TEXT);',
    "INSERT INTO settings VALUES('theme', 'dark');"]);
}

const CASES = [
  ['random bytes', (file) => fs.writeFileSync(file, crypto.randomBytes(8192))],
  ['text that is no database', (file) => fs.writeFileSync(file, 'not a database\n'.repeat(100))],
  ['a truncated SQLite header', (file) => fs.writeFileSync(file, Buffer.from('SQLite format 3\0'))],
  ['another application\'s database', makeForeignDatabase],
];

for (const [label, make] of CASES) {
  test(`a store of ${label} fails every call and stays unchanged`, () => {
    const file = path.join(directory, `${label.replace(/\W+/g, '-')}.db`);
    make(file);
    const before = digest(file);
    assert.deepEqual(callEverything(file), FAILED);
    assert.equal(digest(file), before);
  });
}

test('a store path that is a directory, or lies beneath a file, fails every call', () => {
  const dir = path.join(directory, 'a-directory.db');
  fs.mkdirSync(dir);
  assert.deepEqual(callEverything(dir), FAILED);
  const file = path.join(directory, 'plain-file');
  fs.writeFileSync(file, 'x');
  assert.deepEqual(callEverything(path.join(file, 'registry.db')), FAILED);
  assert.equal(fs.readFileSync(file, 'utf8'), 'x');
});
