'use strict';
// Stores whose keys table was edited by hand so that its keys form no tree: a
// parent chain that loops, a folded name that disagrees with the key's name, a
// key that hangs from nothing or lies too deep. `hivekit check` names each
// fault, `restore` refuses such a file, and an export never reaches a loop, as
// lookups walk down from the roots and every walk is bounded by the deepest a
// key may lie.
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
  const values = rows.map(([id, parent, name, folded]) =>
    `(${id}, ${parent ?? 'NULL'}, '${name}', '${folded}')`).join(', ');
  sqlite(store, `INSERT INTO keys (id, parent, name, folded) VALUES ${values};`);
  return store;
}

const LOOPS = 'has a parent chain that loops, or is deeper than any key lies';
const FOLDED = 'has a folded name that is not its name\'s';
// 513 keys, each below the one before, the first below HKEY_CURRENT_USER.
const tooDeep = Array.from({ length: 513 }, (_, i) => [100 + i, i === 0 ? 1 : 99 + i, `d${i}`, `D${i}`]);
const CASES = [
  ['two keys whose parents point at each other',
    [[100, 101, 'LoopA', 'LOOPA'], [101, 100, 'LoopB', 'LOOPB']],
    [`the key of row 100 ${LOOPS}`, `the key of row 101 ${LOOPS}`]],
  ['a key that is its own parent',
    [[100, 100, 'Self', 'SELF']],
    [`the key of row 100 ${LOOPS}`]],
  // Each key of a loop is named, whatever its name says.
  ['a loop of three keys, one of them named as a key below a root',
    [[100, 102, 'LoopA', 'LOOPA'], [101, 100, 'LoopB', 'LOOPB'], [102, 101, 'Classes', 'CLASSES']],
    [`the key of row 100 ${LOOPS}`, `the key of row 101 ${LOOPS}`, `the key of row 102 ${LOOPS}`]],
  ['a key whose folded name is another name',
    [[100, 1, 'Here', 'ELSEWHERE']],
    [`the key of row 100 ${FOLDED}`]],
  ['a key whose folded name is not upper-cased',
    [[100, 1, 'Name', 'Name']],
    [`the key of row 100 ${FOLDED}`]],
  ['a key whose name holds a backslash',
    [[100, 1, 'a\\b', 'A\\B']],
    ['the key of row 100 has a name no key can have']],
  ['a key with no parent that is no root',
    [[100, null, 'Stray', 'STRAY']],
    ['the key of row 100 has no parent and is no root']],
  ['a key one deeper than any key may lie',
    tooDeep,
    ['the key of row 612 lies more than 512 keys deep']],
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
    assert.match(restored.stderr, /is no sound hivekit store: .*: the key of row \d+ /);
    assert.ok(restored.stderr.includes(findings[0]), restored.stderr);
    assert.equal(digest(store), before);
  });
}

test('an export never reaches a key of a loop: by its name, below a root or through HKEY_CLASSES_ROOT, it is no key', { skip: COMMAND_ONLY }, () => {
  for (const [rows, key] of [
    [CASES[0][1], 'HKCU\\LoopA'],
    [CASES[1][1], 'HKCU\\Self'],
    [CASES[2][1], 'HKCR\\LoopA'],
  ]) {
    const store = craftedStore(rows);
    // Without the state the store recorded when it was last closed, the edit
    // behind its back goes unnoticed at open: the walk down from the root is
    // what keeps the export from the loop.
    forgetLeftState(store);
    const result = hivekit(['export', key], store);
    assert.equal(result.status, 1, key);
    assert.match(result.stderr, /export: no key .* in the store /, key);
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
