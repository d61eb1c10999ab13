'use strict';
// setUInt32, setString, setBinaryValue and deleteKey: stored bytes, the
// ToInt32 conversion, refused paths, replacement and deletion.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { exportKey, exportedValue, setValueHelper, SET_VALUE } = require('./helpers/fixtures');
const { onWindows, underWine, testKey } = require('./helpers/host');

const BASE = testKey('write');
const KEY = `HKEY_CURRENT_USER\\${BASE}`;

function stored(name) {
  return exportedValue(KEY, name);
}

const hex = (text) => Buffer.from(text.replace(/ /g, ''), 'hex');

test('setUInt32 stores ToInt32 of its value as four little-endian bytes', () => {
  const cases = [
    [7, '07 00 00 00', 7],
    [-1, 'ff ff ff ff', -1],
    [4294967295, 'ff ff ff ff', -1],
    [2147483648, '00 00 00 80', -2147483648],
    [2 ** 32 + 5, '05 00 00 00', 5],
    [1.9, '01 00 00 00', 1],
    [-1.9, 'ff ff ff ff', -1],
    ['12', '0c 00 00 00', 12],
    ['not a number', '00 00 00 00', 0],
    [Infinity, '00 00 00 00', 0],
    [undefined, '00 00 00 00', 0],
  ];
  for (const [value, bytes, readBack] of cases) {
    assert.equal(registry.setUInt32(KEY, 'n', value), true, String(value));
    assert.deepEqual(stored('n'), { type: 4, bytes: hex(bytes) }, String(value));
    assert.equal(registry.getUInt32(KEY, 'n', 99), readBack, String(value));
  }
});

test('setString stores UTF-16 with one terminator and reads back the same text', () => {
  const cases = [
    ['', '00 00', ''],
    ['ab', '61 00 62 00 00 00', 'ab'],
    ['é', 'e9 00 00 00', 'é'],
    ['\u{1F600}', '3d d8 00 de 00 00', '\u{1F600}'],
    ['a\uD800b', '61 00 fd ff 62 00 00 00', 'a\uFFFDb'], // a lone surrogate is replaced
    ['ab\u0000cd', '61 00 62 00 00 00', 'ab'],
  ];
  for (const [text, bytes, readBack] of cases) {
    assert.equal(registry.setString(KEY, 's', text), true);
    assert.deepEqual(stored('s'), { type: 1, bytes: hex(bytes) }, JSON.stringify(text));
    assert.equal(registry.getString(KEY, 's', 'default'), readBack, JSON.stringify(text));
  }
});

test('a text of more than 2047 units is stored whole but reads as absent', () => {
  assert.equal(registry.setString(KEY, 'long', 'y'.repeat(2047)), true);
  assert.equal(registry.getString(KEY, 'long', 'default'), 'y'.repeat(2047));
  assert.equal(registry.setString(KEY, 'long', 'y'.repeat(2048)), true);
  assert.equal(registry.getString(KEY, 'long', 'default'), 'default');
  assert.equal(registry.getKeyValues(BASE)[0].includes('long'), true);
});

test('setBinaryValue stores the UTF-8 bytes and one zero byte', () => {
  const cases = [
    ['é', 'c3 a9 00'],
    ['', '00'],
    ['ab\u0000cd', '61 62 00'],
    ['abc', '61 62 63 00'],
  ];
  for (const [text, bytes] of cases) {
    assert.equal(registry.setBinaryValue(KEY, 'b', text), true);
    assert.deepEqual(stored('b'), { type: 3, bytes: hex(bytes) }, JSON.stringify(text));
  }
  // Four bytes of REG_BINARY are a number, never a text.
  assert.equal(registry.getUInt32(KEY, 'b', 0), 0x00636261);
  assert.equal(registry.getString(KEY, 'b', 'default'), 'default');
});

test('refused paths answer false and change nothing', () => {
  // Off Windows this file's store is its own, and must stay as it was whole;
  // on a shared registry the places a wrongful write would land are looked at.
  assert.equal(registry.setString(KEY, 'kept', 'x'), true);
  const before = onWindows ? undefined : exportKey('HKEY_CURRENT_USER');
  const refused = `refused-${BASE.slice(-16)}`;
  const bareUser = `${BASE}\\users`;
  for (const path of [BASE, `HKEY_USERS\\${bareUser}`, 'HKEY_CURRENT_USER', '']) {
    assert.equal(registry.setUInt32(path, refused, 1), false, path);
    assert.equal(registry.setString(path, refused, 'x'), false, path);
    assert.equal(registry.setBinaryValue(path, refused, 'x'), false, path);
    assert.equal(registry.deleteKey(path, 'kept'), false, path);
  }
  if (before !== undefined) assert.equal(exportKey('HKEY_CURRENT_USER'), before);
  assert.equal(registry.getString(KEY, 'kept', 'gone'), 'x');
  for (const subkey of ['', BASE, `HKEY_USERS\\${bareUser}`]) {
    assert.equal(registry.getKeyValues(subkey)[0].includes(refused), false, subkey);
  }
  assert.equal(registry.getUInt32(`HKEY_LOCAL_MACHINE\\${BASE}`, refused, 9), 9);
});

test('writing creates the keys along the path and replaces values of other types', () => {
  const deep = `${KEY}\\one\\two\\three`;
  assert.equal(registry.setUInt32(deep, 'v', 1), true);
  assert.equal(registry.setString(deep, 'v', 'now text'), true);
  assert.equal(registry.getUInt32(deep, 'v', 5), 5);
  assert.equal(registry.getString(deep, 'v', 'd'), 'now text');
  assert.deepEqual(registry.getKeyValues(`${BASE}\\one`), [[], []]);
});

test('deleteKey deletes one value once; the key and its other values stay', () => {
  assert.equal(registry.setString(KEY, 'gone', 'x'), true);
  assert.equal(registry.setString(KEY, 'kept', 'y'), true);
  assert.equal(registry.setString(KEY, '', 'default value'), true);
  assert.equal(registry.deleteKey(KEY, 'gone'), true);
  assert.equal(registry.deleteKey(KEY, 'gone'), false);
  assert.equal(registry.getString(KEY, 'gone', 'd'), 'd');
  assert.equal(registry.getString(KEY, 'kept', 'd'), 'y');
  assert.equal(registry.deleteKey(KEY, ''), true);
  assert.equal(registry.getString(KEY, '', 'd'), 'd');
  assert.equal(registry.deleteKey(`${KEY}\\missing`, 'kept'), false);
  assert.equal(registry.setString(KEY, 'undefined', 'x'), true);
  assert.equal(registry.deleteKey(KEY), true);
});

// Windows refuses a user's writes where a key's access list lets the user only
// read (beneath HKEY_LOCAL_MACHINE, unelevated). Wine lets every write through
// otherwise, so the key is given such a list (D:P(A;;KR;;;WD)).
const NO_ACCESS_LISTS = !onWindows ? 'access lists are the Windows registry\'s; the stand-in store has none'
  : !SET_VALUE && 'needs the stage\'s set_value helper (MinGW-w64), which sets a key\'s access list';
test('a key whose access list lets only read: every write answers false and changes nothing', { skip: NO_ACCESS_LISTS }, () => {
  const subkey = testKey('read-only');
  const key = `HKEY_CURRENT_USER\\${subkey}`;
  assert.equal(registry.setString(key, 'kept', 'before'), true);
  assert.equal(registry.setUInt32(key, 'number', 5), true);
  setValueHelper('read-only', subkey);
  try {
    const writes = {
      'setString over a value': registry.setString(key, 'kept', 'after'),
      'setString of a new value': registry.setString(key, 'added', 'x'),
      setUInt32: registry.setUInt32(key, 'number', 6),
      setBinaryValue: registry.setBinaryValue(key, 'bytes', 'b'),
      deleteKey: registry.deleteKey(key, 'kept'),
      'setString beneath it': registry.setString(`${key}\\child`, 'v', 'x'),
    };
    // Wine creates a key beneath it all the same, where Windows refuses
    // (the list grants no KEY_CREATE_SUB_KEY).
    const refused = Object.fromEntries(Object.keys(writes).map((name) => [name, false]));
    assert.deepEqual(writes, underWine ? { ...refused, 'setString beneath it': true } : refused);
    assert.equal(registry.getString(key, 'kept', 'default'), 'before', 'the key is still read');
    assert.equal(registry.getUInt32(key, 'number', 0), 5);
    assert.deepEqual(registry.getKeyValues(subkey), [['kept', 'number'], ['before', '\u0005']]);
    if (!underWine) assert.equal(registry.getString(`${key}\\child`, 'v', 'none'), 'none');
  } finally {
    setValueHelper('writable', subkey);
  }
});
