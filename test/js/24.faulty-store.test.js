'use strict';
// A store that cannot serve: every function answers its default, false or two
// empty arrays, nothing throws, and the file is left exactly as it was.
const test = require('node:test');
const assert = require('node:assert/strict');
const { STANDIN_ONLY } = require('./helpers/host');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { directory } = require('./helpers/store');
const { digest } = require('./helpers/store-file');
const { callEverything, FAILED } = require('./helpers/unusable-store');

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
  test(`a store of ${label} fails every call and stays unchanged`, { skip: STANDIN_ONLY }, async () => {
    const file = path.join(directory, `${label.replace(/\W+/g, '-')}.db`);
    make(file);
    const before = digest(file);
    assert.deepEqual(await callEverything(file), [FAILED]);
    assert.equal(digest(file), before);
  });
}

test('a store path that is a directory, or lies beneath a file, fails every call', { skip: STANDIN_ONLY }, async () => {
  const dir = path.join(directory, 'a-directory.db');
  fs.mkdirSync(dir);
  assert.deepEqual(await callEverything(dir), [FAILED]);
  const file = path.join(directory, 'plain-file');
  fs.writeFileSync(file, 'x');
  assert.deepEqual(await callEverything(path.join(file, 'registry.db')), [FAILED]);
  assert.equal(fs.readFileSync(file, 'utf8'), 'x');
});
