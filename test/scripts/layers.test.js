'use strict';
// scripts/test/layers.js: the tree passes, and each kind of fault in a small
// tree of its own fails the check, named.
const { after, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const CHECK = path.join(ROOT, 'scripts', 'test', 'layers.js');

function check(root, ...args) {
  return spawnSync(process.execPath, [CHECK, ...args, root], { encoding: 'utf8' });
}

const made = [];
after(() => {
  for (const root of made) fs.rmSync(root, { recursive: true, force: true });
});

// A tree of sources under src/, each file given with its includes.
function treeOf(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-layers-'));
  made.push(root);
  for (const [file, includes] of Object.entries(files)) {
    const at = path.join(root, 'src', file);
    fs.mkdirSync(path.dirname(at), { recursive: true });
    fs.writeFileSync(at, includes.map((name) => `#include "${name}"\n`).join(''));
  }
  return root;
}

test('the sources include only down their layers, with no cycle', () => {
  const result = check(ROOT, '--figures');
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /cycles: of files 0, of modules 0, of folders 0/);
});

const sound = {
  'common/types.h': [],
  'store/names/case_folding.h': ['common/types.h'],
  'store/store.h': ['store/names/case_folding.h'],
  'platform/standin/registry_operations.cc': ['store/store.h'],
  'tools/hivekit.cc': ['store/store.h'],
};

const faults = [
  ['an include that runs back up', { 'store/names/key_path.cc': ['platform/standin/registry_operations.cc'] },
    /store\/names\/key_path\.cc includes platform\/standin\/registry_operations\.cc: store\/names may not include platform\/standin/],
  ['the command reaching into the platform', { 'tools/export.cc': ['platform/text.h'], 'platform/text.h': [] },
    /tools may not include platform/],
  ['two modules that include each other through their headers',
    { 'store/integrity/check.h': [], 'store/integrity/check.cc': ['store/integrity/tree.h'],
      'store/integrity/tree.h': [], 'store/integrity/tree.cc': ['store/integrity/check.h'] },
    /modules that include each other: store\/integrity\/check, store\/integrity\/tree/],
  ['two files that include each other', { 'common/a.h': ['b.h'], 'common/b.h': ['a.h'] },
    /files that include each other: common\/a\.h, common\/b\.h/],
  ['a folder that has no layer', { 'store/extra/thing.cc': ['common/types.h'] },
    /store\/extra has no place among the layers/],
];

test('a tree of sound layers passes, and each fault fails naming what is wrong', () => {
  const passing = check(treeOf(sound));
  assert.equal(passing.status, 0, passing.stderr);
  for (const [what, files, named] of faults) {
    const result = check(treeOf({ ...sound, ...files }));
    assert.equal(result.status, 1, what);
    assert.match(result.stderr, named, what);
  }
});
