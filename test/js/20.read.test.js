'use strict';
// getString and getUInt32 over values of every form, seeded from .reg fixtures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { importFixtures, notImported, importedByWine } = require('./helpers/fixtures');
const { testKey, STANDIN_ONLY } = require('./helpers/host');

// The shadowing case below writes machine-wide keys itself, as an elevated
// process may (settled at the first call).
process.env.HIVEKIT_ELEVATED = '1';

const ABSENT = Symbol('absent');

// fixture: the key's value "value" beneath HKCU\Software\hivekit-fixtures\<fixture>
const VALUE_FORMS = [
  { fixture: 'sz-0-bytes', text: ABSENT, number: ABSENT },
  { fixture: 'sz-1-byte', text: ABSENT, number: ABSENT },
  { fixture: 'sz-2-bytes', text: '', number: ABSENT },
  { fixture: 'sz-4096-bytes', text: 'x'.repeat(2047), number: ABSENT },
  { fixture: 'sz-4098-bytes', text: ABSENT, number: ABSENT },
  { fixture: 'sz-unterminated', text: 'ab', number: ABSENT },
  { fixture: 'sz-embedded-nul', text: 'a\u0000b', number: ABSENT },
  { fixture: 'multi-sz', text: 'a\u0000b\u0000', number: ABSENT },
  { fixture: 'expand-sz-defined', text: '<expanded value>', number: ABSENT },
  { fixture: 'expand-sz-undefined', text: '%HIVEKIT_NO_SUCH_VAR%', number: ABSENT },
  { fixture: 'expand-sz-bare-terminator', text: '', number: ABSENT },
  { fixture: 'expand-sz-too-long', text: '%HIVEKIT_FIXTURE_LONG%', number: ABSENT },
  { fixture: 'dword-ffffffff', text: ABSENT, number: -1 },
  { fixture: 'dword-80000000', text: ABSENT, number: -2147483648 },
  { fixture: 'dword-7fffffff', text: ABSENT, number: 2147483647 },
  { fixture: 'binary-3-bytes', text: ABSENT, number: ABSENT },
  { fixture: 'binary-4-bytes', text: ABSENT, number: 1 },
  { fixture: 'binary-5-bytes', text: ABSENT, number: ABSENT },
  { fixture: 'dword-big-endian', text: ABSENT, number: ABSENT },
  { fixture: 'qword', text: ABSENT, number: ABSENT },
];

// Windows' reg import stores hex(1) data as given, as hivekit import does. Wine's
// differs: it adds a terminator unit to unterminated data, so that the fixture's
// "abc" reads whole. The stage's helper stores the bytes as given instead, where
// there is one.
const WINE_IMPORTED = { 'sz-unterminated': { text: 'abc' } };

test.before(() => {
  process.env.HIVEKIT_FIXTURE_VAR = 'expanded value';
  process.env.HIVEKIT_FIXTURE_LONG = 'L'.repeat(3000);
  importFixtures(
    ...VALUE_FORMS.map((row) => row.fixture),
    'search-machine-only',
    'search-user-wins',
    'search-type-mismatch',
    'search-classes-root',
  );
});

test.describe('every value form reads as text, as a number, or as absent', () => {
  for (const row of VALUE_FORMS) {
    const { fixture, text, number } = importedByWine(row.fixture) ? { ...row, ...WINE_IMPORTED[row.fixture] } : row;
    test(fixture, { skip: notImported(fixture) }, () => {
      const key = `HKEY_CURRENT_USER\\Software\\hivekit-fixtures\\${fixture}`;
      assert.equal(registry.getString(key, 'value', 'DEFAULT'), text === ABSENT ? 'DEFAULT' : text);
      assert.equal(registry.getUInt32(key, 'value', 12345), number === ABSENT ? 12345 : number);
      // The bare path finds the same value beneath HKEY_CURRENT_USER.
      const bare = `Software\\hivekit-fixtures\\${fixture}`;
      assert.equal(registry.getString(bare, 'value', 'DEFAULT'), text === ABSENT ? 'DEFAULT' : text);
    });
  }
});

test('the root search for bare paths', () => {
  const base = 'Software\\hivekit-fixtures';
  assert.equal(registry.getString(`${base}\\search-machine-only`, 'value', 'd'), 'lm');
  assert.equal(registry.getUInt32(`${base}\\search-machine-only`, 'number', 0), 7);
  assert.equal(registry.getString(`HKEY_CURRENT_USER\\${base}\\search-machine-only`, 'value', 'd'), 'd');
  assert.equal(registry.getString(`${base}\\search-user-wins`, 'value', 'd'), 'cu');
  assert.equal(registry.getString(`HKEY_LOCAL_MACHINE\\${base}\\search-user-wins`, 'value', 'd'), 'lm');
  assert.equal(registry.getString(`${base}\\search-type-mismatch`, 'value', 'd'), 'lm');
  assert.equal(registry.getUInt32(`${base}\\search-type-mismatch`, 'value', 0), 1);
  // HKEY_CLASSES_ROOT is the third root for text and no root for numbers.
  assert.equal(registry.getString('hivekit-fixtures-classes', 'value', 'd'), 'cr');
  assert.equal(registry.getUInt32('hivekit-fixtures-classes', 'number', 9), 9);
  assert.equal(registry.getUInt32('HKEY_CLASSES_ROOT\\hivekit-fixtures-classes', 'number', 9), 5);
  assert.equal(registry.getUInt32('hkey_classes_root\\hivekit-fixtures-classes', 'number', 9), 5);
});

test('absent values give the default, converted like any argument', () => {
  const key = 'HKEY_CURRENT_USER\\Software\\hivekit-fixtures\\nothing';
  assert.equal(registry.getString(key, 'value'), 'undefined');
  assert.equal(registry.getUInt32(key, 'value'), 0);
  assert.equal(registry.getUInt32(key, 'value', 4294967295), -1);
  assert.equal(registry.getUInt32(key, 'value', '12'), 12);
  assert.equal(registry.getUInt32(key, 'value', 2 ** 32 + 5), 5);
  assert.equal(registry.getUInt32(key, 'value', NaN), 0);
  assert.equal(registry.getString('HKEY_USERS\\Software', 'value', 'd'), 'd');
});

// A text value too big for the 4096-byte buffer counts as absent, and is judged
// by its size alone: the reader never holds its data.
test('getString of a 64 MB value gives the default without reading the value', () => {
  const { spawnSync } = require('node:child_process');
  const key = `HKEY_CURRENT_USER\\${testKey('read-huge')}`;
  assert.equal(registry.setString(key, 'huge', 'h'.repeat(32 * 1024 * 1024)), true);
  const result = spawnSync(process.execPath, ['-e', `
    const [r, key] = [require(process.argv[1]), process.argv[2]];
    r.getString(key, 'small', 'warm-up');
    const before = process.resourceUsage().maxRSS;
    const text = r.getString(key, 'huge', 'default');
    process.stdout.write(JSON.stringify({ text, grownKb: process.resourceUsage().maxRSS - before }));
  `, require.resolve('../..'), key], { env: process.env, encoding: 'utf8' });
  const { text, grownKb } = JSON.parse(result.stdout);
  assert.equal(text, 'default');
  assert.ok(grownKb < 16 * 1024, `the reader grew by ${grownKb} kB`);
});

// (Stand-in only: beneath HKEY_LOCAL_MACHINE an unelevated Windows process may
// not write, and the test cannot choose how it runs.)
test('a key of HKEY_CLASSES_ROOT that shadows the machine\'s leaves the machine\'s found by its own path', { skip: STANDIN_ONLY }, () => {
  const name = testKey('shadowed').split('\\').pop();
  const machine = `HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\${name}`;
  const user = `HKEY_CURRENT_USER\\Software\\Classes\\${name}`;
  assert.ok(registry.setString(machine, 'v', 'machine'));
  assert.ok(registry.setString(user, 'v', 'user'));
  // Read twice each: the second answer is the cache's.
  for (let round = 0; round < 2; round++) {
    assert.equal(registry.getString(`HKEY_CLASSES_ROOT\\${name}`, 'v', ''), 'user');
    assert.equal(registry.getString(machine, 'v', ''), 'machine');
  }
  assert.ok(registry.deleteKey(user, 'v'));
  assert.ok(registry.deleteKey(machine, 'v'));
});
