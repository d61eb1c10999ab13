'use strict';
// Stores whose keys table was edited by hand so that its keys form no tree: a
// parent chain that loops, a path that disagrees with the key's parent, a key
// that hangs from nothing. `hivekit check` names each fault, `restore` refuses
// such a file, and an export that meets a loop ends with an error, as every
// walk along parent chains is bounded by the deepest a key may lie.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { digest, forgetLeftState } = require('./helpers/store-file');

const cli = require('./helpers/cli');
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-key-tree-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));

// A command that ran into an endless walk would be stopped here, and fail.
const hivekit = (args, store) => cli.hivekit(args, store, { timeout: 20000 });

const sqlite = (file, sql) => {
  const result = spawnSync('sqlite3', [file, sql], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
};

let made = 0;
// A store holding HKCU\Software\Kept, then the rows given, inserted behind the store's back.
function craftedStore(rows) {
  made += 1;
  const store = path.join(directory, `store-${made}.db`);
  const reg = path.join(directory, `seed-${made}.reg`);
  fs.writeFileSync(reg, 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kept]\r\n"v"="kept"\r\n');
  assert.equal(hivekit(['import', reg], store).status, 0);
  const values = rows.map(([id, parent, name, keyPath]) =>
    `(${id}, ${parent ?? 'NULL'}, '${name}', '${keyPath}')`).join(', ');
  sqlite(store, `INSERT INTO keys (id, parent, name, path) VALUES ${values};`);
  return store;
}

const HKCU = 'HKEY_CURRENT_USER';
const CLASSES = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\CLASSES';
const LOOPS = 'has a parent chain that loops, or is deeper than any key lies';
const CASES = [
  ['two keys whose parents point at each other',
    [[100, 101, 'LoopA', `${HKCU}\\LOOPA`], [101, 100, 'LoopB', `${HKCU}\\LOOPB`]],
    [`the key of row 100 ${LOOPS}`, `the key of row 101 ${LOOPS}`]],
  ['a key that is its own parent',
    [[100, 100, 'Self', `${HKCU}\\SELF`]],
    [`the key of row 100 ${LOOPS}`]],
  // Two of them agree with their parents: a loop shows where its path goes back.
  ['a loop of three keys, one of them at a path below a root',
    [[100, 102, 'LoopA', `${CLASSES}\\LOOPA`], [101, 100, 'LoopB', `${CLASSES}\\LOOPA\\LOOPB`],
      [102, 101, 'LoopC', `${CLASSES}\\LOOPA\\LOOPB\\LOOPC`]],
    [`the key of row 100 ${LOOPS}`]],
  ['a key whose path is not below its parent',
    [[100, 1, 'Here', `${HKCU}\\ELSEWHERE\\HERE`]],
    ['the key of row 100 has a path that is not its parent\'s path and its name']],
  ['a key whose path does not spell its name',
    [[100, 1, 'Name', `${HKCU}\\OTHER`]],
    ['the key of row 100 has a path that is not its parent\'s path and its name']],
  ['a key whose name holds a backslash',
    [[100, 1, 'a\\b', `${HKCU}\\A\\B`]],
    ['the key of row 100 has a name no key can have']],
  ['a key with no parent that is no root',
    [[100, null, 'Stray', 'STRAY']],
    ['the key of row 100 has no parent and is no root']],
];

for (const [label, rows, findings] of CASES) {
  test(`check names ${label}, restore refuses it, and the file is left alone`, { skip: COMMAND_ONLY }, () => {
    const store = craftedStore(rows);
    const before = digest(store);
    const result = hivekit(['check'], store);
    assert.equal(result.status, 1, result.stdout.toString('utf8'));
    const lines = result.stdout.toString('utf8').split('\n').map((line) => line.trim());
    assert.equal(lines[0], `the store ${store} is damaged, or is not a hivekit store:`);
    assert.deepEqual(lines.filter((line) => line.startsWith('the key of row ')), findings);

    const other = path.join(directory, `other-${made}.db`);
    const restored = hivekit(['restore', store], other);
    assert.equal(restored.status, 1);
    assert.match(restored.stderr, /is no sound hivekit store: .*: the key of row 100 /);
    assert.equal(digest(store), before);
  });
}

test('an export that meets a loop ends with an error, by its path and through HKEY_CLASSES_ROOT', { skip: COMMAND_ONLY }, () => {
  for (const [rows, key] of [
    [CASES[0][1], 'HKCU\\LoopA'],
    [CASES[1][1], 'HKCU\\Self'],
    // Found by its path below a root, whose chain the merged view does not walk
    // up: the walk down its subkeys meets the loop.
    [CASES[2][1], 'HKCR\\LoopA'],
  ]) {
    const store = craftedStore(rows);
    // Without the state the store recorded when it was last closed, the edit
    // behind its back goes unnoticed at open, and the walk's bound is what
    // stops the export.
    forgetLeftState(store);
    const result = hivekit(['export', key], store);
    assert.equal(result.status, 1, key);
    assert.match(result.stderr, /failed: damaged, or not a hivekit store \(status 1015\)$/m, key);
    assert.equal(result.stdout.length, 0, key);
    // The rest of the store, whose chains end at a root, exports as ever.
    const whole = hivekit(['export', 'HKCU\\Software\\Kept'], store);
    assert.equal(whole.status, 0, whole.stderr);
    assert.ok(whole.stdout.toString('utf16le').includes('"v"="kept"'));
  }
});

test('a store edited behind its back while closed is checked whole first: a loop refuses every export', { skip: COMMAND_ONLY }, () => {
  const store = craftedStore(CASES[0][1]);
  const before = digest(store);
  for (const key of ['HKCU\\LoopA', 'HKCU\\Software\\Kept']) {
    const result = hivekit(['export', key], store);
    assert.equal(result.status, 1, key);
    assert.match(result.stderr, /damaged, or not a hivekit store/, key);
    assert.equal(result.stdout.length, 0, key);
  }
  assert.equal(digest(store), before);
});

test('the bound lets the deepest keys through: a chain 512 deep exports from its top and from its deepest key', { skip: COMMAND_ONLY }, () => {
  made += 1;
  const store = path.join(directory, `deep-${made}.db`);
  const names = Array.from({ length: 512 }, (_, i) => `k${i}`);
  const reg = path.join(directory, `deep-${made}.reg`);
  fs.writeFileSync(reg, `Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\${names.join('\\')}]\r\n"v"="deepest"\r\n`);
  assert.equal(hivekit(['import', reg], store).status, 0);
  assert.equal(hivekit(['check'], store).status, 0);
  const fromTop = hivekit(['export', 'HKCU\\k0'], store);
  assert.equal(fromTop.status, 0, fromTop.stderr);
  assert.equal(fromTop.stdout.toString('utf16le').match(/^\[/gm).length, 512);
  const deepest = hivekit(['export', `HKCU\\${names.join('\\')}`], store);
  assert.equal(deepest.status, 0, deepest.stderr);
  assert.ok(deepest.stdout.toString('utf16le').includes(`[HKEY_CURRENT_USER\\${names.join('\\')}]\r\n"v"="deepest"`));
});
