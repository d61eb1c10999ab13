'use strict';
// How every function takes its arguments: by position, each converted exactly
// once and in order before any registry work; missing ones are undefined; extra
// ones are never touched; a conversion that throws ends the call at once.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { testKey } = require('./helpers/host');

const KEY = `HKEY_CURRENT_USER\\${testKey('arguments')}`;

function recorder(log, label, text) {
  return { toString: () => (log.push(label), text) };
}

test('setString converts its three arguments once each, in order, before writing', () => {
  const log = [];
  const written = registry.setString(
    recorder(log, 'path', KEY),
    recorder(log, 'name', 'ordered'),
    recorder(log, 'data', 'value'),
    recorder(log, 'extra', 'never'),
  );
  assert.equal(written, true);
  assert.deepEqual(log, ['path', 'name', 'data']);
  assert.equal(registry.getString(KEY, 'ordered', 'default'), 'value');
});

test('extra arguments are never converted', () => {
  let calls = 0;
  const counter = { toString: () => (calls++, 'x') };
  registry.getString(KEY, 'absent', 'default', counter);
  registry.getUInt32(KEY, 'absent', 0, counter);
  registry.getKeyValues('Software', counter);
  registry.getRegistryKeyName('a', counter);
  registry.deleteKey(KEY, 'absent', counter);
  assert.equal(calls, 0);
});

test('missing arguments read as undefined: the text "undefined" or the number 0', () => {
  assert.equal(registry.setUInt32(KEY, 'missing-number'), true);
  assert.equal(registry.getUInt32(KEY, 'missing-number', 7), 0);
  assert.equal(registry.setString(KEY, 'missing-text'), true);
  assert.equal(registry.getString(KEY, 'missing-text', 'default'), 'undefined');
  assert.equal(registry.setString(KEY), true);
  assert.equal(registry.getString(KEY, 'undefined'), 'undefined');
  assert.equal(registry.getString(KEY, 'absent'), 'undefined');
  assert.equal(registry.getUInt32(KEY, 'absent'), 0);
});

test('non-string arguments are converted to their text first', () => {
  assert.equal(registry.setString(KEY, 42, true), true);
  assert.equal(registry.getString(KEY, '42', 'default'), 'true');
  assert.equal(registry.setString(KEY, null, null), true);
  assert.equal(registry.getString(KEY, 'null', 'default'), 'null');
});

const THROWING_VALUES = [
  ['a Symbol', () => Symbol('s')],
  ['an object whose toString throws', () => ({ toString() { throw new Error('boom'); } })],
  [
    'an object whose conversions return objects',
    () => ({ toString: () => ({}), valueOf: () => ({}) }),
  ],
];

test('a throwing text conversion reaches the caller and nothing else happens', () => {
  for (const [label, make] of THROWING_VALUES) {
    assert.equal(registry.setString(KEY, 'guarded', 'kept'), true);
    let later = 0;
    const laterArgument = { toString: () => (later++, 'later') };
    assert.throws(() => registry.setString(KEY, 'guarded', make()), label);
    assert.throws(() => registry.setString(make(), 'guarded', laterArgument), label);
    assert.throws(() => registry.getString(make(), 'x', 'y'), label);
    assert.throws(() => registry.getKeyValues(make()), label);
    assert.throws(() => registry.getRegistryKeyName(make()), label);
    assert.throws(() => registry.setBinaryValue(KEY, 'guarded', make()), label);
    assert.throws(() => registry.deleteKey(KEY, make()), label);
    assert.equal(later, 0, `${label}: later arguments stay unconverted`);
    assert.equal(registry.getString(KEY, 'guarded', 'default'), 'kept', label);
  }
});

test('a throwing number conversion ends the call before any registry work', () => {
  assert.equal(registry.setUInt32(KEY, 'number', 5), true);
  for (const [label, make] of THROWING_VALUES) {
    assert.throws(() => registry.setUInt32(KEY, 'number', make()), label);
    assert.throws(() => registry.getUInt32(KEY, 'number', make()), label);
    assert.equal(registry.getUInt32(KEY, 'number', 0), 5, label);
  }
  assert.throws(() => registry.setUInt32(KEY, 'number', 1n), TypeError);
  assert.equal(registry.getUInt32(KEY, 'number', 0), 5);
});

test('setters and deleteKey answer booleans only', () => {
  const results = [
    registry.setUInt32(KEY, 'b', 1),
    registry.setString(KEY, 'b', 'x'),
    registry.setBinaryValue(KEY, 'b', 'x'),
    registry.deleteKey(KEY, 'b'),
    registry.deleteKey(KEY, 'b'),
    registry.setString('Software\\bare', 'b', 'x'),
  ];
  assert.deepEqual(results, [true, true, true, true, false, false]);
});
