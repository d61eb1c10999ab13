'use strict';
// Key rows that hold one name each: a deep tree costs what its names do, and
// stores of the first schema, whose rows held their whole path, still serve
// every key and value. The fixtures in test/fixtures/stores were made by hivekit
// of that schema from schema1-seed.reg: the store itself, its backup and its
// export. A store that can be written is brought to the current schema as it
// opens; one that cannot (as the user nobody, since permission bits do not stop
// root) is read as it is and left byte for byte alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { digest } = require('./helpers/store-file');
const { cannotRunAsNobody, IS_ROOT, NOBODY } = require('./helpers/unusable-store');
const cli = require('./helpers/cli');
const { deepChainsReg } = require('./helpers/deep-chains');

const FIXTURES = path.join(__dirname, '..', 'fixtures', 'stores');
const EXPORTED = fs.readFileSync(path.join(FIXTURES, 'schema1-export.reg'), 'utf8');
const SOUND = /^the store .* is sound: 12 keys, 9 values$/m;

// Every user may enter it: the user nobody runs a copy of the command from here.
const { shared, hivekit, succeed } = cli.sharedCommand('hivekit-deep-trees-');
const sql = (file, query) => execFileSync('sqlite3', [file, query], { encoding: 'utf8' }).trim();
const exportText = (store, options) =>
  succeed(['export', '--encoding', 'utf-8'], store, options).stdout.toString('utf8');

let made = 0;
// A folder of its own holding a copy of fixture as registry.db.
function copied(fixture, mode = 0o700) {
  made += 1;
  const dir = path.join(shared, `case-${made}`);
  fs.mkdirSync(dir, { mode });
  const store = path.join(dir, 'registry.db');
  fs.copyFileSync(path.join(FIXTURES, fixture), store);
  fs.chmodSync(store, 0o600);
  return store;
}

test('a store of the first schema is migrated as it opens: every key and value reads as before, ids kept', { skip: COMMAND_ONLY }, () => {
  const store = copied('schema1.db');
  assert.equal(sql(store, 'PRAGMA user_version'), '1');
  assert.equal(exportText(store), EXPORTED);
  assert.equal(sql(store, 'PRAGMA user_version'), '2');
  assert.match(succeed(['check'], store).stdout.toString('utf8'), SOUND);
  // Every key keeps its id, its values with it, and the counter goes on past the
  // id of the last key deleted before, 14.
  assert.equal(sql(store, "SELECT id FROM keys WHERE folded = 'ÄRGER'"), '8');
  assert.equal(sql(store, "SELECT k.name FROM key_values AS v JOIN keys AS k ON k.id = v.key WHERE v.name = 'deep'"), 'Ärger');
  const reg = path.join(shared, `new-${made}.reg`);
  fs.writeFileSync(reg, 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Hivekit Fixture\\New]\r\n"v"="new"\r\n');
  succeed(['import', reg], store);
  assert.equal(sql(store, "SELECT id FROM keys WHERE name = 'New'"), '15');
  // Names are still found whatever their case, through both trees' views.
  const found = succeed(['export', 'HKCR\\.HKFIXTURE\\shellnew'], store).stdout.toString('utf16le');
  assert.ok(found.includes('[HKEY_CLASSES_ROOT\\.hkfixture\\ShellNew]\r\n"NullFile"=""'), found);
});

test('a backup of the first schema restores, and a store of the first schema restores into another', { skip: COMMAND_ONLY }, () => {
  for (const fixture of ['schema1-backup.db', 'schema1.db']) {
    const source = copied(fixture);
    const before = digest(source);
    const target = path.join(path.dirname(copied('schema1.db')), 'other.db');
    succeed(['restore', source], target);
    assert.equal(exportText(target), EXPORTED, fixture);
    assert.match(succeed(['check'], target).stdout.toString('utf8'), SOUND, fixture);
    assert.equal(digest(source), before, `${fixture} is only read`);
  }
});

// As the user nobody when the tests run as root: a store of theirs in a folder
// they may not write, or a file they may not write.
function unwritable(fixture, { folderWritable }) {
  const store = copied(fixture, 0o700);
  const dir = path.dirname(store);
  if (IS_ROOT) {
    fs.chownSync(dir, NOBODY, NOBODY);
    fs.chownSync(store, NOBODY, NOBODY);
  }
  if (folderWritable) fs.chmodSync(store, 0o400);
  else fs.chmodSync(dir, 0o555);
  return store;
}

for (const [label, folderWritable] of [['in a folder its user may not write', false], ['that its user may not write', true]]) {
  test(`a store of the first schema ${label} is read as it is: every key and value, a sound check, writes refused`, { skip: COMMAND_ONLY || cannotRunAsNobody() }, () => {
    const store = unwritable('schema1.db', { folderWritable });
    const before = digest(store);
    const asNobody = IS_ROOT;
    assert.equal(exportText(store, { asNobody }), EXPORTED);
    assert.match(succeed(['check'], store, { asNobody }).stdout.toString('utf8'), SOUND);
    const reg = path.join(shared, `write-${made}.reg`);
    fs.writeFileSync(reg, 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Refused]\r\n');
    fs.chmodSync(reg, 0o644);
    const written = hivekit(['import', reg], store, { asNobody });
    assert.equal(written.status, 1, written.stderr);
    assert.equal(digest(store), before, 'the file is left as it was');
    // (SQLite itself leaves an empty WAL and its index beside a read-only WAL
    // file in a folder it may write, whatever its schema.)
    if (!folderWritable) assert.deepEqual(fs.readdirSync(path.dirname(store)), ['registry.db'], 'nothing is made beside it');
    assert.equal(sql(store, 'PRAGMA user_version'), '1');
  });
}

test('a tree of four chains 510 keys deep with names of 255 characters makes a store within a small factor of its .reg', { skip: COMMAND_ONLY }, () => {
  const reg = path.join(shared, 'deep-chains.reg');
  fs.writeFileSync(reg, deepChainsReg());
  const store = path.join(path.dirname(copied('schema1.db')), 'deep.db');
  succeed(['import', reg], store);
  const regBytes = fs.statSync(reg).size;
  assert.ok(regBytes > 1000000, `${regBytes} bytes of .reg`);
  // Each row holds its own name twice, as spelled and folded, and the index on
  // (parent, folded name) a third time: a few times the names' bytes, not their
  // whole paths'.
  const storeBytes = fs.statSync(store).size;
  assert.ok(storeBytes < 6 * regBytes, `a store of ${storeBytes} bytes for ${regBytes} bytes of .reg`);
  assert.match(succeed(['check'], store).stdout.toString('utf8'), /sound: 2044 keys, 4 values$/m);
  // The deepest key of a chain is found, and exports whole.
  const deepest = sql(store, "SELECT count(*) FROM keys WHERE name LIKE 'c3d509-%'");
  assert.equal(deepest, '1');
  const names = Array.from({ length: 510 }, (_, depth) => `c3d${depth}-`.padEnd(255, 'x'));
  const exported = succeed(['export', `HKCU\\${names.join('\\')}`], store).stdout.toString('utf16le');
  assert.ok(exported.includes(`[HKEY_CURRENT_USER\\${names.join("\\")}]\r\n"v"=dword:00000003\r\n`));
});
