'use strict';
// getKeyValues: aligned names and data of a key beneath HKEY_CURRENT_USER.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { importFixtures } = require('./helpers/fixtures');
const { testKey, listingOf, LISTING_ORDER } = require('./helpers/host');

const BASE = testKey('list');
const KEY = `HKEY_CURRENT_USER\\${BASE}`;

test.before(() => importFixtures('listing-data-forms', 'listing-too-big'));

test('a text and a binary value are listed as their texts, aligned', () => {
  assert.equal(registry.setString(`${KEY}\\pair`, 'b', 'one'), true);
  assert.equal(registry.setBinaryValue(`${KEY}\\pair`, 'a', 'two'), true);
  assert.deepEqual(registry.getKeyValues(`${BASE}\\pair`), listingOf([['b', 'one'], ['a', 'two']]), LISTING_ORDER);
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
  registry.setString(`${KEY}\\present`, 'a', 'x');
  const paths = [
    `${BASE}\\absent`,
    `${KEY}\\present`, // the prefix is a key name here
    `${BASE}\\present${'\\x'.repeat(130)}`, // 260 bytes or more
    undefined, // the key named "undefined"
  ];
  for (const path of paths) assert.deepEqual(registry.getKeyValues(path), [[], []], String(path));
  assert.deepEqual(registry.getKeyValues(), [[], []]);
});

test('the empty path lists the values of HKEY_CURRENT_USER itself', () => {
  // A name of this run's own, deleted again: HKEY_CURRENT_USER may be a real one.
  const name = `hivekit at the root ${BASE.slice(-16)}`;
  assert.equal(registry.setString('HKEY_CURRENT_USER\\', name, 'r'), true);
  const [names, data] = registry.getKeyValues('');
  assert.equal(registry.deleteKey('HKEY_CURRENT_USER\\', name), true);
  assert.equal(data[names.indexOf(name)], 'r');
});

test('text written by setBinaryValue is listed as that text', () => {
  assert.equal(registry.setBinaryValue(`${KEY}\\utf8`, 'é', 'é\u{1F600}'), true);
  assert.deepEqual(registry.getKeyValues(`${BASE}\\utf8`), [['é'], ['é\u{1F600}']]);
});

test('non-ASCII paths, names and text come back as they were written', () => {
  // Written in the order of their names, which is also the order Wine lists them in.
  const key = `${KEY}\\résumé`;
  assert.equal(registry.setString(key, 'naïve', 'éЖ\u{1F600}'), true);
  assert.equal(registry.setString(key, 'theme', 'dark ü'), true);
  assert.deepEqual(registry.getKeyValues(`${BASE}\\résumé`),
    [['naïve', 'theme'], ['éЖ\u{1F600}', 'dark ü']]);
});
