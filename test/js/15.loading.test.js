'use strict';
// Loading the package where the build is missing, is no addon, is a debug
// build, is built for another Node.js, or where a prebuild stands in for it:
// copies of lib/ and bin/ laid out as a clone and as an installed package, each
// used by a process of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const built = require('../../lib/built');
const { COMMAND_ONLY } = require('./helpers/host');

const ROOT = path.join(__dirname, '..', '..');
const PLATFORM = `${process.platform}-${process.arch}`;
const PREBUILD = built.prebuildName();
// What a copy that loads must give: the keys of the built addon's exports.
const FUNCTION_NAMES = Object.keys(require(built.addon));
const CLONE_HINT = /; run `npm run build` in \S+ to build it$/;
const INSTALLED_HINT = new RegExp(
  '; run `npm rebuild hivekit --ignore-scripts=false` to build it ' +
    '\\(first `npm install-scripts approve hivekit` where npm holds back its install script\\)$',
);

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-loading-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
let layouts = 0;

// A package folder with the JavaScript of this one and, for each entry of
// `build`, a file at build/<flavour>/<name>, and of `prebuilds`, one at
// prebuilds/<platform>-<arch>/<name>: a copy of a built file, or bytes.
function packageCopy(where, build = {}, prebuilds = {}) {
  layouts += 1;
  const root = path.join(directory, String(layouts), where);
  for (const folder of ['lib', 'bin']) {
    fs.cpSync(path.join(ROOT, folder), path.join(root, folder), { recursive: true });
  }
  fs.copyFileSync(path.join(ROOT, 'package.json'), path.join(root, 'package.json'));
  const files = [
    ...Object.entries(build).map(([file, content]) => [path.join(root, 'build', file), content]),
    ...Object.entries(prebuilds).map(([file, content]) => [path.join(root, 'prebuilds', PLATFORM, file), content]),
  ];
  for (const [file, content] of files) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (Buffer.isBuffer(content) || typeof content === 'string') {
      fs.writeFileSync(file, content);
    } else {
      fs.copyFileSync(content.copyOf, file);
    }
  }
  return root;
}

// The copies find their own build: HIVEKIT_ADDON, which points this run's
// package at another addon, is not passed on.
const { HIVEKIT_ADDON, ...inherited } = process.env;

function node(args) {
  const result = spawnSync(process.execPath, args, {
    env: { ...inherited, HIVEKIT_STORE: path.join(directory, 'store.db') },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(result.error, undefined);
  return result;
}

// The keys of what require of the package at root gives, or what it throws.
function load(root) {
  const source = `try { console.log(JSON.stringify(Object.keys(require(${JSON.stringify(root)})))); }
    catch (e) { console.log(JSON.stringify({ message: e.message, cause: e.cause?.message })); }`;
  const result = node(['-e', source]);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

// The same through the ES module entry, as a program that imports it meets it:
// the keys of its default export, or the message of the error it ends with.
function importEntry(root) {
  const url = pathToFileURL(path.join(root, 'lib', 'index.mjs')).href;
  const result = node(['--input-type=module', '-e',
    `import registry from ${JSON.stringify(url)}; console.log(JSON.stringify(Object.keys(registry)));`]);
  if (result.status === 0) return JSON.parse(result.stdout);
  const line = result.stderr.split(/\r?\n/).find((l) => l.startsWith('Error: '));
  assert.ok(line, result.stderr);
  return { message: line.slice('Error: '.length) };
}

test('without a build, require and import say which file is missing and how to build it', () => {
  for (const [where, hint] of [
    ['clone', CLONE_HINT],
    [path.join('app', 'node_modules', 'hivekit'), INSTALLED_HINT],
  ]) {
    const root = packageCopy(where);
    for (const [how, entry] of [['require', load], ['import', importEntry]]) {
      const { message } = entry(root);
      const release = path.join(root, 'build', 'Release', 'registry.node');
      assert.ok(message.startsWith(`hivekit: the native addon is not built: there is no ${release} `), message);
      assert.ok(message.includes(path.join(root, 'build', 'Debug')), message);
      assert.ok(message.includes(`nor a prebuild ${path.join(root, 'prebuilds', PLATFORM, PREBUILD)}`), message);
      assert.match(message, hint, `${where} ${how}`);
    }
  }
});

test('a file that is no addon is named with the loader\'s reason and how to rebuild it', () => {
  for (const [where, hint] of [
    ['clone', CLONE_HINT],
    [path.join('app', 'node_modules', 'hivekit'), INSTALLED_HINT],
  ]) {
    const root = packageCopy(where, { 'Release/registry.node': 'not a shared library' });
    const release = path.join(root, 'build', 'Release', 'registry.node');
    const { message, cause } = load(root);
    assert.ok(message.startsWith(`hivekit: the native addon ${release} does not load: `), message);
    assert.ok(typeof cause === 'string' && cause.length > 0, 'the loader\'s error is the cause');
    assert.ok(message.includes(cause.replace(/\s+/g, ' ').trim()), message);
    assert.match(message, hint);
  }
});

test('a debug build alone is found by the package', () => {
  const root = packageCopy('clone', { 'Debug/registry.node': { copyOf: built.addon } });
  assert.deepEqual(load(root), FUNCTION_NAMES);
  assert.deepEqual(importEntry(root), FUNCTION_NAMES);
});

test('a debug build alone is found by the command', { skip: COMMAND_ONLY }, () => {
  const root = packageCopy('clone', { 'Debug/hivekit': { copyOf: built.command } });
  fs.chmodSync(path.join(root, 'build', 'Debug', 'hivekit'), 0o755);
  const where = node([path.join(root, 'bin', 'hivekit.js'), 'where']);
  assert.equal(where.status, 0, where.stderr);
  assert.equal(where.stdout, `${path.join(directory, 'store.db')}\n`);
});

test('a release build wins over a debug build beside it', () => {
  const root = packageCopy('clone', {
    'Release/registry.node': { copyOf: built.addon },
    'Debug/registry.node': 'a stale debug build that does not load',
  });
  assert.deepEqual(load(root), FUNCTION_NAMES);
});

test('the command without its build says which file is missing and how to build it', { skip: COMMAND_ONLY }, () => {
  const root = packageCopy(path.join('app', 'node_modules', 'hivekit'));
  const result = node([path.join(root, 'bin', 'hivekit.js'), '--version']);
  assert.equal(result.status, 1);
  const release = path.join(root, 'build', 'Release', 'hivekit');
  assert.ok(result.stderr.startsWith(`hivekit: the native command is not built: there is no ${release}`), result.stderr);
  assert.match(result.stderr.trimEnd(), INSTALLED_HINT);
});

// The path of the addon file the package at root loads.
function loadedFile(root) {
  const result = node(['-e', `console.log(require(${JSON.stringify(path.join(root, 'lib', 'built.js'))}).loadedFile())`]);
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.trim();
}

test('the first file that loads is taken: a release build, a debug build, then the prebuild', () => {
  const good = { copyOf: built.addon };
  const broken = 'not a shared library';
  const cases = [
    { name: 'a prebuild alone', build: {}, prebuilds: { [PREBUILD]: good }, loads: 'prebuild' },
    { name: 'a release build over a prebuild', build: { 'Release/registry.node': good }, prebuilds: { [PREBUILD]: broken }, loads: 'Release' },
    { name: 'a broken release build gives way to a debug build', build: { 'Release/registry.node': broken, 'Debug/registry.node': good }, prebuilds: {}, loads: 'Debug' },
    { name: 'broken builds give way to the prebuild', build: { 'Release/registry.node': broken, 'Debug/registry.node': broken }, prebuilds: { [PREBUILD]: good }, loads: 'prebuild' },
  ];
  for (const { name, build, prebuilds, loads } of cases) {
    const root = packageCopy(path.join('app', 'node_modules', 'hivekit'), build, prebuilds);
    const expected = loads === 'prebuild'
      ? path.join(root, 'prebuilds', PLATFORM, PREBUILD)
      : path.join(root, 'build', loads, 'registry.node');
    assert.equal(loadedFile(root), expected, name);
    assert.deepEqual(load(root), FUNCTION_NAMES, name);
  }
});

test('a prebuild for another platform, libc or Node.js is not taken', () => {
  // Another ABI; no ABI at all; and on Linux the other libc's file.
  const otherLibc = { glibc: 'musl', musl: 'glibc' };
  const others = [PREBUILD.replace(/abi\d+/, `abi${Number(process.versions.modules) + 1}`), 'registry.node'];
  const libc = /\.(glibc|musl)\.node$/.exec(PREBUILD);
  if (libc) others.push(PREBUILD.replace(libc[0], `.${otherLibc[libc[1]]}.node`));
  assert.equal(new Set([PREBUILD, ...others]).size, others.length + 1);
  const root = packageCopy('clone', {}, Object.fromEntries(others.map((name) => [name, { copyOf: built.addon }])));
  const { message } = load(root);
  assert.match(message, /^hivekit: the native addon is not built: /);
});

// A copy of the built addon that registers for another ABI: the name of its
// registration symbol changed in place, so that it still loads as a library and
// Node.js, not finding the symbol of its own ABI, says it "did not self-register".
const ABI = Number(process.versions.modules);
const OTHER_ABI = ABI === 127 ? 115 : 127;
function addonForAbi(abi) {
  const bytes = fs.readFileSync(built.addon);
  const from = Buffer.from(`node_register_module_v${ABI}\0`);
  const to = Buffer.from(`node_register_module_v${abi}\0`);
  assert.equal(from.length, to.length);
  let at = bytes.indexOf(from);
  assert.notEqual(at, -1, 'the built addon names its registration symbol');
  for (; at !== -1; at = bytes.indexOf(from, at + 1)) to.copy(bytes, at);
  return bytes;
}

test('a file built for another Node.js says which one, beside each other file tried and why', () => {
  const major = { 115: 20, 127: 22 };
  const mismatch = `built for Node.js ABI ${OTHER_ABI} (Node.js ${major[OTHER_ABI]}), ` +
    `this is ABI ${ABI} (Node.js ${process.versions.node.split('.')[0]})`;
  for (const [where, hint] of [
    ['clone', CLONE_HINT],
    [path.join('app', 'node_modules', 'hivekit'), INSTALLED_HINT],
  ]) {
    const root = packageCopy(where, { 'Release/registry.node': addonForAbi(OTHER_ABI), 'Debug/registry.node': 'not a shared library' },
      { [PREBUILD]: addonForAbi(OTHER_ABI) });
    const { message, cause } = load(root);
    const release = path.join(root, 'build', 'Release', 'registry.node');
    const debug = path.join(root, 'build', 'Debug', 'registry.node');
    const prebuild = path.join(root, 'prebuilds', PLATFORM, PREBUILD);
    assert.ok(message.startsWith(`hivekit: the native addon ${release} does not load: ${mismatch}; ${debug} does not load: `), message);
    assert.ok(message.includes(`; ${prebuild} does not load: ${mismatch}; `), message);
    assert.match(message, hint);
    assert.match(cause, /did not self-register/);
  }
});

test('the command is found in the build, then in the prebuilds', { skip: COMMAND_ONLY }, () => {
  for (const [name, build, prebuilds] of [
    ['the prebuild alone', {}, { hivekit: { copyOf: built.command } }],
    ['the build over a prebuild', { 'Release/hivekit': { copyOf: built.command } }, { hivekit: '#!/bin/sh\nexit 3\n' }],
  ]) {
    const root = packageCopy(path.join('app', 'node_modules', 'hivekit'), build, prebuilds);
    for (const file of [path.join(root, 'build', 'Release', 'hivekit'), path.join(root, 'prebuilds', PLATFORM, 'hivekit')]) {
      if (fs.existsSync(file)) fs.chmodSync(file, 0o755);
    }
    const where = node([path.join(root, 'bin', 'hivekit.js'), 'where']);
    assert.equal(where.status, 0, `${name}: ${where.stderr}`);
    assert.equal(where.stdout, `${path.join(directory, 'store.db')}\n`, name);
  }
});

// The first bytes of a 64-bit little-endian ELF executable whose one program
// header is PT_INTERP, naming `interpreter`.
function elfWithInterpreter(interpreter) {
  const name = Buffer.from(`${interpreter}\0`, 'latin1');
  const head = Buffer.alloc(64 + 56 + name.length);
  head.writeUInt32BE(0x7f454c46, 0);
  head[4] = 2;  // 64-bit
  head[5] = 1;  // little-endian
  head.writeBigUInt64LE(64n, 32);  // e_phoff
  head.writeUInt16LE(56, 54);  // e_phentsize
  head.writeUInt16LE(1, 56);  // e_phnum
  head.writeUInt32LE(3, 64);  // p_type: PT_INTERP
  head.writeBigUInt64LE(BigInt(64 + 56), 64 + 8);  // p_offset
  head.writeBigUInt64LE(BigInt(name.length), 64 + 32);  // p_filesz
  name.copy(head, 64 + 56);
  return head;
}

test('the libc of a Linux node is told by the loader it names, so that musl never takes a glibc prebuild', () => {
  const { libcOf, interpreterOf } = require('../../lib/libc');
  const cases = [
    ['glibc x86-64', elfWithInterpreter('/lib64/ld-linux-x86-64.so.2'), 'glibc'],
    ['glibc arm64', elfWithInterpreter('/lib/ld-linux-aarch64.so.1'), 'glibc'],
    ['musl x86-64', elfWithInterpreter('/lib/ld-musl-x86_64.so.1'), 'musl'],
    ['musl arm64', elfWithInterpreter('/lib/ld-musl-aarch64.so.1'), 'musl'],
  ];
  for (const [name, bytes, libc] of cases) {
    const file = path.join(directory, `elf-${name.replace(/\W/g, '-')}`);
    fs.writeFileSync(file, bytes);
    assert.equal(libcOf(file), libc, name);
  }
  // Cut short inside its program header, or no ELF file at all: no interpreter
  // read, and nothing thrown.
  for (const [name, bytes] of [['cut short', elfWithInterpreter('/lib/ld-musl-x86_64.so.1').subarray(0, 100)],
    ['no ELF', Buffer.from('#!/bin/sh\n')]]) {
    const file = path.join(directory, `elf-${name.replace(/\W/g, '-')}`);
    fs.writeFileSync(file, bytes);
    assert.equal(interpreterOf(file), undefined, name);
  }
  if (process.platform === 'linux') {
    const glibc = process.report.getReport().header.glibcVersionRuntime !== undefined;
    assert.equal(libcOf(process.execPath), glibc ? 'glibc' : 'musl', 'this node, as Node.js reports itself');
  }
});
