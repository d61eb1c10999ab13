'use strict';
// Texts written by one function and read by another come back as the Parts of
// the addon promise: unchanged, or with U+FFFD for what UTF-16 cannot hold.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { testKey } = require('./helpers/host');

const KEY = `HKEY_CURRENT_USER\\${testKey('round-trip')}`;

const TEXTS = [
  ['e acute', 'é', 'é'],
  ['astral', '\u{1F600}', '\u{1F600}'],
  ['lone high surrogate', 'x\uD83Dy', 'x\uFFFDy'],
  ['lone low surrogate', '\uDE00', '\uFFFD'],
  ['mixed scripts', 'жЖ äÄ 日本', 'жЖ äÄ 日本'],
  ['2047 units', 'q'.repeat(2047), 'q'.repeat(2047)],
];

test('setString then getString', () => {
  for (const [label, text, expected] of TEXTS) {
    assert.equal(registry.setString(KEY, label, text), true, label);
    assert.equal(registry.getString(KEY, label, 'default'), expected, label);
  }
});

test('non-ASCII value and key names address the same value in any case', () => {
  assert.equal(registry.setString(`${KEY}\\Ключ`, 'Ärger', 'one'), true);
  assert.equal(registry.getString(`${KEY}\\КЛЮЧ`, 'äRGER', 'default'), 'one');
  assert.equal(registry.setUInt32(`${KEY}\\ключ`, 'ÄRGER', 2), true);
  assert.equal(registry.getString(`${KEY}\\Ключ`, 'Ärger', 'default'), 'default');
  assert.equal(registry.getUInt32(`${KEY}\\Ключ`, 'ärger', 0), 2);
});

test('names made by getRegistryKeyName are ordinary value names', () => {
  const name = registry.getRegistryKeyName('window-state');
  assert.equal(registry.setUInt32(KEY, name, 3), true);
  assert.equal(registry.getUInt32(KEY, registry.getRegistryKeyName('window-state'), 0), 3);
});
