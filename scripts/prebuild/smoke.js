#!/usr/bin/env node
'use strict';
// `node smoke.js [--build] PACKAGE`: the installed package PACKAGE (its folder
// in an application's node_modules) as a user of this node gets it: it loads
// the prebuild of this platform and ABI (with --build, PACKAGE is a clone and
// loads what its build made, build/Release), each of the eight functions does
// what it must on a store of its own (on Windows, in the registry), and on
// Linux the package's hivekit command imports a .reg file and exports what
// the functions wrote. For the runs that need no whole suite: the prebuild
// stage's lines under emulation (where the suites take minutes a line), on
// glibc 2.31 but one, and under node.exe, whose suites run against the same
// files in the Windows JS suites' stage; and each line's build from source,
// whose code the prebuild stage's suites run under that line. Prints one
// line, or the first mismatch and exits with status 1.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const built = process.argv[2] === '--build';
const [packageFolder] = process.argv.slice(built ? 3 : 2);
if (!packageFolder) {
  console.error('usage: node smoke.js [--build] PACKAGE');
  process.exit(2);
}
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-smoke-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
process.env.HIVEKIT_STORE = path.join(folder, 'registry.db');

const registry = require(packageFolder);
const { loadedFile } = require(path.join(packageFolder, 'lib', 'built'));
const platform = `${process.platform}-${process.arch}`;
const libc = process.platform === 'linux' ? '.glibc' : '';
const expected = built ? path.join(packageFolder, 'build', 'Release', 'registry.node')
  : path.join(packageFolder, 'prebuilds', platform, `registry.abi${process.versions.modules}${libc}.node`);
assert.equal(loadedFile(), expected, built ? 'the clone loads its build' : 'the package loads its prebuild');

// A key of its own: on Windows the registry outlives the process, and the
// smokes of several node.exe share one.
const below = `Software\\hivekit-smoke-${require('node:crypto').randomBytes(4).toString('hex')}`;
const key = `HKEY_CURRENT_USER\\${below}`;
assert.equal(registry.getString(key, 'Theme', 'light'), 'light');
assert.equal(registry.setString(key, 'Theme', 'dark ☾'), true);
assert.equal(registry.getString(key, 'Theme', 'light'), 'dark ☾');
assert.equal(registry.setUInt32(key, 'Width', 0xfffffffe), true);
assert.equal(registry.getUInt32(key, 'Width', 800), -2);
assert.equal(registry.setBinaryValue(key, 'Token', 'abc'), true);
const [names, texts] = registry.getKeyValues(below);
const listed = names.map((name, i) => [name, texts[i]]);
const made = [['Theme', 'dark ☾'], ['Width', '\u{fffd}\u{fffd}\u{fffd}\u{fffd}'], ['Token', 'abc']];
// Wine lists a key's values sorted by name, the stand-in store in the order
// they were made.
const inOrder = (pairs) => (process.platform === 'win32' ? [...pairs].sort(([a], [b]) => (a < b ? -1 : 1)) : pairs);
assert.deepEqual(inOrder(listed), inOrder(made));
assert.equal(registry.getRegistryKeyName('café'), 'café_h176734187');
assert.equal(registry.deleteKey(key, 'Token'), true);
assert.equal(registry.deleteKey(key, 'Token'), false);
assert.equal(registry.setString(below, 'Theme', 'bare'), false);

// The command, through the package's own bin entry, on the same store: it is
// built for Linux only.
const shipped = path.relative(packageFolder, expected);
if (process.platform !== 'linux') {
  console.log(`eight functions agree (${shipped})`);
  process.exit(0);
}
const command = path.join(packageFolder, 'bin', 'hivekit.js');
const run = (...args) => execFileSync(process.execPath, [command, ...args], { encoding: 'utf8' });
const seed = path.join(folder, 'seed.reg');
fs.writeFileSync(seed, `Windows Registry Editor Version 5.00\r\n\r\n[${key}\\seeded]\r\n` +
  '"Recent"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n');
run('import', seed);
assert.equal(registry.getString(`${key}\\seeded`, 'Recent', ''), 'a\0b\0');
const exported = Buffer.from(execFileSync(process.execPath, [command, 'export', key]))
  .toString('utf16le').replace(/^\ufeff/, '').split('\r\n');
assert.ok(exported.includes('"Theme"="dark ☾"'), exported.join('\n'));
assert.ok(exported.includes('"Width"=dword:fffffffe'), exported.join('\n'));
assert.ok(!exported.some((line) => line.startsWith('"Token"=')), exported.join('\n'));

console.log(`eight functions and ${run('--version').trim()} agree (${shipped})`);
