'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { registry } = require('./helpers/store');
const built = require('../../lib/built');

const FUNCTION_NAMES = [
  'getString',
  'getKeyValues',
  'getUInt32',
  'setUInt32',
  'setString',
  'getRegistryKeyName',
  'setBinaryValue',
  'deleteKey',
];

test('exports holds the eight functions in their fixed order', () => {
  assert.deepEqual(Object.keys(registry), FUNCTION_NAMES);
  for (const name of FUNCTION_NAMES) assert.equal(typeof registry[name], 'function', name);
});

test('the package entry is the addon exports object itself', () => {
  assert.equal(registry, require(built.addon));
});

test('the ES module entry offers the same functions, named and as default', async () => {
  const module = await import('hivekit');
  assert.equal(module.default, registry);
  for (const name of FUNCTION_NAMES) assert.equal(module[name], registry[name], name);
});

test('a function taken off exports behaves as the method', () => {
  const { getRegistryKeyName } = registry;
  assert.equal(getRegistryKeyName('abc'), 'abc_h193409669');
  assert.equal(getRegistryKeyName.call({ other: true }, 'abc'), 'abc_h193409669');
  assert.equal(Reflect.apply(registry.getRegistryKeyName, null, ['abc']), 'abc_h193409669');
});

test('the Linux addon exports only the registration symbol Node.js looks up', (t) => {
  if (process.platform !== 'linux') {
    t.skip('the symbol table is checked on Linux, whose build lists its one export');
    return;
  }
  const nm = spawnSync('nm', ['-D', '--defined-only', built.addon], { encoding: 'utf8' });
  if (nm.error?.code === 'ENOENT') {
    t.skip('nm is not installed (Debian: binutils)');
    return;
  }
  assert.equal(nm.status, 0, nm.stderr);
  const symbols = nm.stdout.split('\n').filter(Boolean).map((line) => line.split(' ').pop());
  assert.deepEqual(symbols, [`node_register_module_v${process.versions.modules}`]);
});
