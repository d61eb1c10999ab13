'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { registry } = require('./helpers/store');

const CASES = [
  { argument: '', derived: '_h5381' },
  { argument: 'abc', derived: 'abc_h193409669' },
  { argument: 'café', derived: 'café_h176734187' },
  { argument: 42, derived: '42_h5859203' },
  { argument: true, derived: 'true_h2087932467' },
  { argument: null, derived: 'null_h2087897566' },
  { argument: 'ab\u0000cd', derived: 'ab_h5860902' },
  { argument: '\u0000abc', derived: '_h5381' },
];

test('derived names for the worked cases', () => {
  for (const { argument, derived } of CASES) {
    assert.equal(registry.getRegistryKeyName(argument), derived, JSON.stringify(argument));
  }
});

test('no argument derives from the text "undefined", printed unsigned', () => {
  assert.equal(registry.getRegistryKeyName(), 'undefined_h2620553983');
  assert.equal(registry.getRegistryKeyName(undefined, 'ignored'), 'undefined_h2620553983');
});

test('the same name always derives the same text, across processes', () => {
  const { execFileSync } = require('node:child_process');
  const other = execFileSync(process.execPath, [
    '-e',
    "process.stdout.write(require(process.argv[1]).getRegistryKeyName('caf\\u00e9'))",
    require.resolve('../..'),
  ]).toString();
  assert.equal(other, registry.getRegistryKeyName('café'));
});
