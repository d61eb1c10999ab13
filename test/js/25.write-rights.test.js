'use strict';
// Who may write where. Windows lets a process that is not elevated (a standard
// user's, or an administrator's without elevation: node.exe and Electron carry
// manifests, so no registry virtualisation stands in) read every root but
// change nothing beneath HKEY_LOCAL_MACHINE. A write through HKEY_CLASSES_ROOT
// goes to the user's classes where the user's tree holds the key, or else the
// key's nearest existing parent alone; anywhere else it goes machine-wide, and
// is refused. The stand-in answers so, and as an elevated administrator's
// process with HIVEKIT_ELEVATED=1. A process settles which at its first call,
// so each side writes in a process of its own, on a store the command seeded
// (it writes every root, as regedit run as an administrator does).
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { directory } = require('./helpers/store');
const { HIVEKIT } = require('./helpers/fixtures');
const { onWindows, underWine, testKey, cleanUpBeneath } = require('./helpers/host');
const { runForJson } = require('./helpers/json-process');

const BASE = testKey('rights');
cleanUpBeneath(BASE, ['HKLM', 'HKCR']);
const USER = `HKEY_CURRENT_USER\\${BASE}`;
const MACHINE = `HKEY_LOCAL_MACHINE\\${BASE}`;
const USER_CLASSES = `HKEY_CURRENT_USER\\Software\\Classes\\${BASE}`;
const MACHINE_CLASSES = `HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\${BASE}`;

// Every key seeded holds "kept", named after its tree.
const SEEDED = [
  [USER, 'user'],
  [MACHINE, 'machine'],
  [`${MACHINE_CLASSES}\\machine-only`, 'machine'],
  [`${USER_CLASSES}\\user-only`, 'user'],
  [`${USER_CLASSES}\\both`, 'user'],
  [`${MACHINE_CLASSES}\\both`, 'machine'],
];
const keptIn = new Map(SEEDED);

const WINE_DIFFERS = underWine
  ? 'Wine lets every process write HKEY_LOCAL_MACHINE, and its HKEY_CLASSES_ROOT holds no user\'s classes: what Windows refuses a standard user cannot be shown there'
  : onWindows && 'on Windows the process\'s own token decides, which a test cannot choose';

// A path written; the tree Windows stores the write in; and where the key lies
// in each tree, for a look at both afterwards. Only the rows that Windows
// answers alike for every process are checked on Windows (checkedOnWindows).
const PLACES = [
  { label: 'HKEY_CURRENT_USER, a key there', path: USER, tree: 'user', checkedOnWindows: true },
  { label: 'HKEY_CURRENT_USER, a new key', path: `${USER}\\new\\deeper`, tree: 'user', checkedOnWindows: true },
  { label: 'HKEY_LOCAL_MACHINE, a key there', path: MACHINE, tree: 'machine' },
  { label: 'HKEY_LOCAL_MACHINE, a new key', path: `${MACHINE}\\new\\deeper`, tree: 'machine' },
  ...[
    ['a key of the user\'s classes alone', 'user-only', 'user'],
    ['a new key below a key of the user\'s classes alone', 'user-only\\new\\deeper', 'user'],
    ['a key of the machine\'s classes alone', 'machine-only', 'machine'],
    ['a new key below a key of the machine\'s classes alone', 'machine-only\\new\\deeper', 'machine'],
    ['a key of both classes', 'both', 'user'],
    ['a new key below a key of both classes', 'both\\new\\deeper', 'machine'],
    ['a new key below keys of neither', 'neither', 'machine'],
  ].map(([what, subkey, tree]) => ({
    label: `HKEY_CLASSES_ROOT, ${what}`,
    path: `HKEY_CLASSES_ROOT\\${BASE}\\${subkey}`,
    tree,
    in: { user: `${USER_CLASSES}\\${subkey}`, machine: `${MACHINE_CLASSES}\\${subkey}` },
  })),
].map((place) => ({ ...place, in: place.in ?? { [place.tree]: place.path } }));

// What one process answers: every writer and deleteKey at each place, then
// what each place holds in each tree; before them, "kept" where it was seeded
// and as each place shows it.
const WRITE_EVERYWHERE = `
  const r = require(process.argv[1]);
  const { places, seeded } = JSON.parse(process.argv[2]);
  const kept = seeded.map((key) => r.getString(key, 'kept', 'none'));
  const shown = places.map(({ path }) => r.getString(path, 'kept', 'none'));
  const answers = places.map(({ path }) => ({
    setUInt32: r.setUInt32(path, 'n', 7),
    setString: r.setString(path, 's', 'text'),
    setBinaryValue: r.setBinaryValue(path, 'b', 'abc'),
    deleteKey: r.deleteKey(path, 'kept'),
  }));
  const held = places.map((place) => Object.fromEntries(Object.entries(place.in).map(([tree, key]) =>
    [tree, [r.getUInt32(key, 'n', -1), r.getString(key, 's', 'none'), r.getUInt32(key, 'b', -1), r.getString(key, 'kept', 'none')]])));
  process.stdout.write(JSON.stringify({ kept, shown, answers, held }));
`;

function regFile(file, keys) {
  const text = ['Windows Registry Editor Version 5.00', '',
    ...keys.flatMap(([key, kept]) => [`[${key}]`, `"kept"="${kept}"`, '']), ''].join('\r\n');
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]));
  return file;
}

// On Windows the registry is seeded with what it can hold alike for every
// process (Wine keeps no user's classes apart), by reg import.
function seed(store, seedFile) {
  if (onWindows) {
    const keys = SEEDED.filter(([key]) => !key.includes('\\Classes\\') || key === `${MACHINE_CLASSES}\\machine-only`);
    execFileSync('reg', ['import', regFile(seedFile, keys)], { stdio: 'pipe' });
    return keys;
  }
  execFileSync(HIVEKIT, ['import', regFile(seedFile, SEEDED)], { env: { ...process.env, HIVEKIT_STORE: store }, stdio: 'pipe' });
  return SEEDED;
}

const machineExport = (store) =>
  execFileSync(HIVEKIT, ['export', 'HKLM'], { env: { ...process.env, HIVEKIT_STORE: store } });

async function writeEverywhere(elevated) {
  const side = elevated ? 'elevated' : 'standard';
  const store = path.join(directory, `${side}.db`);
  const seeded = seed(store, path.join(directory, `${side}.reg`));
  const places = PLACES.filter((place) => !onWindows || place.checkedOnWindows);
  const env = { ...process.env, HIVEKIT_STORE: store };
  delete env.HIVEKIT_ELEVATED;
  if (elevated) env.HIVEKIT_ELEVATED = '1';
  const machineBefore = onWindows ? undefined : machineExport(store);
  const outcome = await runForJson(`the ${side} process`, process.execPath,
    ['-e', WRITE_EVERYWHERE, require.resolve('../..'), JSON.stringify({ places, seeded: seeded.map(([key]) => key) })], { env });
  return {
    ...outcome,
    seeded,
    at: (place) => places.indexOf(place),
    machineUnchanged: onWindows || machineExport(store).equals(machineBefore),
  };
}

for (const elevated of [false, true]) {
  const side = elevated ? 'elevated, with HIVEKIT_ELEVATED=1' : 'as a standard user';
  const onlyStandin = elevated && onWindows && 'HIVEKIT_ELEVATED is the stand-in\'s: on Windows the process\'s own token decides';
  test.describe(side, { skip: onlyStandin }, () => {
    let outcome;
    test.before(async () => { outcome = await writeEverywhere(elevated); });

    test('every root reads', () => {
      assert.deepEqual(outcome.kept, outcome.seeded.map(([, kept]) => kept));
    });

    for (const place of PLACES) {
      test(place.label, { skip: !place.checkedOnWindows && WINE_DIFFERS }, () => {
        const allowed = place.tree === 'user' || elevated;
        const wasKept = keptIn.get(place.in[place.tree]);
        const at = outcome.at(place);
        assert.equal(outcome.shown[at], wasKept ?? 'none', 'read before the writes');
        assert.deepEqual(outcome.answers[at], {
          setUInt32: allowed, setString: allowed, setBinaryValue: allowed, deleteKey: allowed && wasKept !== undefined,
        });
        // The write landed in its tree alone, or nowhere; only a delete that
        // answered true took "kept" away.
        const expected = Object.fromEntries(Object.entries(place.in).map(([tree, key]) => {
          const landed = allowed && tree === place.tree;
          const kept = landed ? 'none' : keptIn.get(key) ?? 'none';
          return [tree, landed ? [7, 'text', 0x00636261, kept] : [-1, 'none', -1, kept]];
        }));
        assert.deepEqual(outcome.held[at], expected);
      });
    }

    if (!elevated) {
      test('nothing beneath HKEY_LOCAL_MACHINE changed', { skip: onWindows && WINE_DIFFERS }, () => {
        assert.equal(outcome.machineUnchanged, true);
      });
    }
  });
}
