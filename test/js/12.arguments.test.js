'use strict';
// How every function takes its arguments: by position, each converted exactly
// once and in order before any registry work; missing ones are undefined; extra
// ones are never touched; a conversion that throws ends the call at once.
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');
const { testKey } = require('./helpers/host');

const SUBKEY = testKey('arguments');
const KEY = `HKEY_CURRENT_USER\\${SUBKEY}`;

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

// Paths, value names and defaults are read as UTF-16 and data as UTF-8, by the
// same two rules: a text ends before its first NUL, and an unpaired surrogate
// stands as U+FFFD. A text is found again by what those rules make of it.
const LONG = 'n'.repeat(300); // longer than a short argument's buffer on the stack
const SPELLINGS = [
  // [the text given, what it stands for, usable as a key name]
  ['name\0tail', 'name', true],
  ['a\uD800b', 'a\uFFFDb', true],
  ['\uDC00', '\uFFFD', true],
  ['\uDBFF\uDBFF', '\uFFFD\uFFFD', true],
  ['pair \uD83D\uDE00', 'pair \uD83D\uDE00', true],
  ['x\uD83D\0\uDE00', 'x\uFFFD', true],
  [`${LONG}\uD800\0tail`, `${LONG}\uFFFD`, false], // a key name is at most 255 units
];

test('paths, value names and defaults end at their first NUL and hold U+FFFD for a lone surrogate', () => {
  for (const [given, meant, asKey] of SPELLINGS) {
    const label = JSON.stringify(given);
    assert.equal(registry.setString(KEY, given, `text ${label}`), true, label);
    assert.equal(registry.getString(KEY, meant, 'default'), `text ${label}`, label);
    if (asKey) assert.ok(registry.getKeyValues(SUBKEY)[0].includes(meant), label);
    assert.equal(registry.setUInt32(KEY, given, 7), true, label);
    assert.equal(registry.getUInt32(KEY, meant, 0), 7, label);
    assert.equal(registry.getString(KEY, 'absent', given), meant, label);
    assert.equal(registry.setBinaryValue(KEY, given, 'bytes'), true, label);
    assert.equal(registry.deleteKey(KEY, given), true, label);
    assert.equal(registry.getString(KEY, meant, 'gone'), 'gone', label);
    if (!asKey) continue;
    assert.equal(registry.setString(`${KEY}\\${given}`, 'v', 'in the key'), true, label);
    assert.equal(registry.getString(`${KEY}\\${meant}`, 'v', 'default'), 'in the key', label);
    assert.equal(registry.getUInt32(`${KEY}\\${given}`, 'v', 5), 5, label); // a text, not a number
    assert.equal(registry.deleteKey(`${KEY}\\${given}`, 'v'), true, label);
    assert.equal(registry.getString(`${KEY}\\${meant}`, 'v', 'gone'), 'gone', label);
  }
});
