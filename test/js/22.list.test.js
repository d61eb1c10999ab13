'use strict';
// getKeyValues: aligned names and data of a key beneath HKEY_CURRENT_USER.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { importFixtures } = require('./helpers/fixtures');

test.before(() => importFixtures('listing-data-forms', 'listing-too-big'));

test('a text and a binary value are listed as their texts, aligned', () => {
  const key = 'HKEY_CURRENT_USER\\Software\\hivekit-list\\pair';
  assert.equal(registry.setString(key, 'a', 'one'), true);
  assert.equal(registry.setBinaryValue(key, 'b', 'two'), true);
  assert.deepEqual(registry.getKeyValues('Software\\hivekit-list\\pair'), [['a', 'b'], ['one', 'two']]);
});

test('data of every form are listed up to their first zero byte', () => {
  assert.deepEqual(registry.getKeyValues('Software\\hivekit-fixtures\\listing-data-forms'), [
    ['', 'dword 0', 'dword 1', 'dword 256', 'empty', 'expand', 'long binary', 'multi', 'short binary'],
    ['default', '', '\u0001', '', '', '%HOME%', 'z'.repeat(40), 'a', 'AB'],
  ]);
});

test('values whose name or data do not fit are left out of both arrays', () => {
  assert.deepEqual(registry.getKeyValues('Software\\hivekit-fixtures\\listing-too-big'), [
    ['a', 'c 8191 bytes', 'd'.repeat(254), 'f'],
    ['fits', 'c'.repeat(8191), '254', 'fits too'],
  ]);
});

test('paths that name no key give two empty arrays', () => {
  registry.setString('HKEY_CURRENT_USER\\Software\\hivekit-list\\present', 'a', 'x');
  const paths = [
    'Software\\hivekit-list\\absent',
    'HKEY_CURRENT_USER\\Software\\hivekit-list\\present', // the prefix is a key name here
    `Software\\hivekit-list\\present${'\\x'.repeat(130)}`, // 260 bytes or more
    undefined, // the key named "undefined"
  ];
  for (const path of paths) assert.deepEqual(registry.getKeyValues(path), [[], []], String(path));
  assert.deepEqual(registry.getKeyValues(), [[], []]);
});

test('the empty path lists the values of HKEY_CURRENT_USER itself', () => {
  assert.equal(registry.setString('HKEY_CURRENT_USER\\', 'at the root', 'r'), true);
  const [names, data] = registry.getKeyValues('');
  assert.equal(data[names.indexOf('at the root')], 'r');
});

test('text written by setBinaryValue is listed as that text', () => {
  const key = 'HKEY_CURRENT_USER\\Software\\hivekit-list\\utf8';
  assert.equal(registry.setBinaryValue(key, 'é', 'é\u{1F600}'), true);
  assert.deepEqual(registry.getKeyValues('Software\\hivekit-list\\utf8'), [['é'], ['é\u{1F600}']]);
});

test('non-ASCII paths, names and text come back as they were written', () => {
  // Written in the order of their names, which is also the order Wine lists them in.
  const key = 'HKEY_CURRENT_USER\\Software\\hivekit-list\\résumé';
  assert.equal(registry.setString(key, 'naïve', 'éЖ\u{1F600}'), true);
  assert.equal(registry.setString(key, 'theme', 'dark ü'), true);
  assert.deepEqual(registry.getKeyValues('Software\\hivekit-list\\résumé'),
    [['naïve', 'theme'], ['éЖ\u{1F600}', 'dark ü']]);
});
