'use strict';
// A stock sqlite3 (the Debian shell, which locks the WAL index with fcntl) and
// a store that hivekit processes lock through their own table: the shell can
// read a store in use but never write into it, nor checkpoint it, and the store
// keeps its bytes; a hivekit process that starts while the shell writes reads
// meanwhile, writes once the shell is done, and from then on keeps it out.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, spawnSync } = require('node:child_process');
const { STANDIN_ONLY } = require('./helpers/host');
const { caseFolders, digest } = require('./helpers/store-file');

const ENTRY = require.resolve('../..');
const KEY = 'HKEY_CURRENT_USER\\Software\\stock';

const { freshFolder } = caseFolders('hivekit-stock-');
const freshStore = () => path.join(freshFolder(), 'registry.db');

// A hivekit process that runs each line sent to it ("set NAME TEXT", "get
// NAME") and answers with one JSON line per command.
function hivekitProcess(store) {
  const child = spawn(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    const key = process.argv[2];
    require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
      const [command, name, ...text] = line.split(' ');
      const answer = command === 'set' ? r.setString(key, name, text.join(' ')) : r.getString(key, name, null);
      process.stdout.write(JSON.stringify(answer) + '\\n');
    });`, ENTRY, KEY], { env: { ...process.env, HIVEKIT_STORE: store }, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async run(line) {
      child.stdin.write(`${line}\n`);
      return JSON.parse((await answers.next()).value);
    },
    end: () => new Promise((resolve) => { child.on('close', resolve); child.stdin.end(); }),
  };
}

function shell(store, ...statements) {
  return spawnSync('sqlite3', [store, ...statements], { encoding: 'utf8', timeout: 30_000 });
}

test('a stock sqlite3 reads a store in use but cannot write or checkpoint it, and its bytes stay', { skip: STANDIN_ONLY }, async () => {
  const store = freshStore();
  const hivekit = hivekitProcess(store);
  for (let i = 0; i < 20; i++) assert.equal(await hivekit.run(`set v${i} text ${i}`), true);
  const before = [digest(store), digest(`${store}-wal`)];

  assert.equal(shell(store, 'SELECT count(*) FROM key_values;').stdout.trim(), '20', 'a stock read');
  for (const statement of ['CREATE TABLE intruder(a);', "UPDATE key_values SET data = x'00';",
    'DELETE FROM key_values;', 'VACUUM;']) {
    const result = shell(store, statement);
    assert.notEqual(result.status, 0, statement);
    assert.match(result.stderr, /database is locked/, statement);
  }
  // busy, log frames, frames checkpointed: nothing moved.
  const [busy] = shell(store, 'PRAGMA wal_checkpoint(TRUNCATE);').stdout.trim().split('|');
  assert.equal(busy, '1', 'the checkpoint was busy');
  assert.deepEqual([digest(store), digest(`${store}-wal`)], before, 'the store and its WAL kept their bytes');

  assert.equal(await hivekit.run('get v7'), 'text 7');
  await hivekit.end();
  assert.equal(shell(store, '.tables').stdout.includes('intruder'), false);
  assert.equal(shell(store, 'SELECT count(*) FROM key_values;').stdout.trim(), '20');
});

// A store holding "before", closed, and a shell in the middle of a write
// transaction that made its statements; resolves once the shell holds it.
async function shellWriting(statements) {
  const store = freshStore();
  const first = hivekitProcess(store);
  assert.equal(await first.run('set before stored'), true);
  await first.end();
  const writer = spawn('sqlite3', [store], { stdio: ['pipe', 'pipe', 'inherit'] });
  const writerOut = readline.createInterface({ input: writer.stdout })[Symbol.asyncIterator]();
  writer.stdin.write(`BEGIN IMMEDIATE;\n${statements}\nSELECT 'held';\n`);
  assert.equal((await writerOut.next()).value, 'held');
  return { store, writer };
}

test('a hivekit process started while a stock sqlite3 writes reads, writes after it, then keeps it out', { skip: STANDIN_ONLY, timeout: 60_000 }, async () => {
  const { store, writer } = await shellWriting('CREATE TABLE stock_side(a);\nDROP TABLE stock_side;');
  const hivekit = hivekitProcess(store);
  assert.equal(await hivekit.run('get before'), 'stored', 'a read while the shell writes');
  const writing = hivekit.run('set during written');
  await new Promise((resolve) => setTimeout(resolve, 500));
  writer.stdin.end('COMMIT;\n');
  await new Promise((resolve) => writer.on('close', resolve));
  assert.equal(await writing, true, 'the write waited for the shell');

  // Joined now: the next write shuts stock writers out.
  assert.equal(await hivekit.run('set after written'), true);
  const result = shell(store, 'CREATE TABLE intruder(a);');
  assert.match(result.stderr, /database is locked/);
  assert.equal(await hivekit.run('get during'), 'written');
  await hivekit.end();
});

// The shell's commit, made while a hivekit process had come and locked as it
// does, is large enough that the shell checkpoints it into the store file: a
// change that is no copy put back. Nothing is set aside, and both keep what
// they wrote.
test('a stock sqlite3 that checkpoints the commit it was making when a hivekit process came sets nothing aside', { skip: STANDIN_ONLY, timeout: 60_000 }, async () => {
  const { store, writer } = await shellWriting('CREATE TABLE stock_side(a);\n' +
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO stock_side SELECT randomblob(600) FROM n;\n' +
    'DROP TABLE stock_side;');
  const hivekit = hivekitProcess(store);
  assert.equal(await hivekit.run('get before'), 'stored');
  const sizeBefore = fs.statSync(store).size;
  writer.stdin.end('COMMIT;\n');
  await new Promise((resolve) => writer.on('close', resolve));
  assert.notEqual(fs.statSync(store).size, sizeBefore, 'the shell checkpointed its commit into the file');

  assert.equal(await hivekit.run('get before'), 'stored');
  assert.equal(await hivekit.run('set after written'), true);
  await hivekit.end();
  assert.deepEqual(fs.readdirSync(path.dirname(store)).filter((name) => name.includes('stale')), []);
  const reader = hivekitProcess(store);
  assert.equal(await reader.run('get after'), 'written');
  await reader.end();
});
