'use strict';
// The hivekit command's files and streams through bin/hivekit.js: - as standard
// input and output, the export's encodings, a store file the command cannot
// use told in words, restore of a .reg file, and the text a parse error quotes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { COMMAND_ONLY } = require('./helpers/host');
const { IS_ROOT } = require('./helpers/unusable-store');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { hivekit, succeed, SHIM } = require('./helpers/cli');
const SEED = path.join(__dirname, '..', 'fixtures', 'reg', 'utf16le-bom.reg');

// A folder every user may enter, so that a test can run the command as another.
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-cli-files-'));
fs.chmodSync(directory, 0o755);
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
let count = 0;
const fresh = (name = 'store.db') => path.join(directory, `${++count}-${name}`);

// A store seeded from the fixture.
function seeded() {
  const store = fresh();
  succeed(['import', SEED], store);
  return store;
}

// Runs a shell command line under a terminal of its own (util-linux's script):
// what the terminal showed, without carriage returns (the terminal adds its own).
function onTerminal(commandLine, store) {
  const result = spawnSync('script', ['-q', '-e', '-c', commandLine, '/dev/null'], {
    env: { ...process.env, HIVEKIT_STORE: store },
    timeout: 60000,
  });
  assert.equal(result.error, undefined);
  return { status: result.status, output: result.stdout.toString('latin1').replace(/\r/g, '') };
}
const HAS_SCRIPT = spawnSync('script', ['--version']).status === 0;

test('export -o FILE and export -o - write what export writes to standard output', { skip: COMMAND_ONLY }, () => {
  const store = seeded();
  const expected = succeed(['export'], store).stdout;
  assert.deepEqual([...expected.subarray(0, 2)], [0xff, 0xfe], 'a pipe gets UTF-16LE with BOM');
  for (const args of [['-o'], ['--output'], ['--output=']]) {
    const file = fresh('out.reg');
    const joined = args[0].endsWith('=');
    const result = succeed(['export', ...(joined ? [`${args[0]}${file}`] : [args[0], file])], store);
    assert.equal(result.stdout.length, 0);
    assert.deepEqual(fs.readFileSync(file), expected, args[0]);
  }
  assert.deepEqual(succeed(['export', '-o', '-'], store).stdout, expected);
  const key = 'HKCU\\Software\\hivekit-fixture\\Export\\Child';
  const file = fresh('key.reg');
  succeed(['export', key, '-o', file], store);
  assert.deepEqual(fs.readFileSync(file), succeed(['export', key], store).stdout);

  // Never written over the store, by its own name or another, nor over a file
  // beside it, there or not yet (the store makes its WAL as it opens).
  const link = fresh('link.db');
  fs.symlinkSync(store, link);
  const danglingLink = fresh('wal-link');
  fs.symlinkSync(`${store}-wal`, danglingLink);
  const before = fs.readFileSync(store);
  const beside = ['-wal', '-shm', '-changes', '-journal'].map((suffix) => `${store}${suffix}`);
  for (const target of [store, link, danglingLink, ...beside]) {
    const result = hivekit(['export', '-o', target], store);
    assert.equal(result.status, 1, target);
    assert.equal(result.stderr, `hivekit: export: ${target} is the store or a file beside it; nothing was written\n`);
  }
  assert.deepEqual(fs.readFileSync(store), before);
  for (const file of beside) assert.equal(fs.existsSync(file), false, `${file} was made`);
});

test('--encoding utf-8 writes the same text in UTF-8 without BOM, which imports back to the same store', { skip: COMMAND_ONLY }, () => {
  const store = seeded();
  const utf16 = succeed(['export', '--encoding', 'utf-16le'], store).stdout;
  assert.deepEqual(utf16, succeed(['export'], store).stdout);
  const utf8 = succeed(['export', '--encoding=utf-8'], store).stdout;
  assert.equal(utf8.toString('utf8'), utf16.subarray(2).toString('utf16le'));
  assert.ok(utf8.toString('utf8').includes('"Name"="Größe ✓ 😀"'));

  const again = fresh();
  succeed(['import', '-'], again, { input: utf8 });
  assert.deepEqual(succeed(['export'], again).stdout, utf16);
});

test('export to a terminal writes UTF-8 unless --encoding says otherwise', { skip: COMMAND_ONLY || (!HAS_SCRIPT && 'needs script (util-linux) for a terminal') }, () => {
  const store = seeded();
  const utf8 = succeed(['export', '--encoding', 'utf-8'], store).stdout.toString('latin1');
  const shown = onTerminal(`${process.execPath} ${SHIM} export`, store);
  assert.equal(shown.status, 0);
  assert.equal(shown.output, utf8.replace(/\r/g, ''));
  const forced = onTerminal(`${process.execPath} ${SHIM} export --encoding utf-16le`, store);
  assert.ok(forced.output.startsWith('\xff\xfeW\0i\0n\0'), 'UTF-16LE when asked for');
});

test('a name UTF-8 cannot carry is written as U+FFFD in a UTF-8 export, named, and fails; UTF-16LE keeps it', { skip: COMMAND_ONLY }, () => {
  // An unpaired surrogate in a value name, as a UTF-16LE .reg file can hold one.
  const text = 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\lone]\r\n"a\ud800b"="x"\r\n';
  const units = Buffer.alloc(text.length * 2);
  for (let i = 0; i < text.length; i++) units.writeUInt16LE(text.charCodeAt(i), i * 2);
  const store = fresh();
  succeed(['import', '-'], store, { input: Buffer.concat([Buffer.from([0xff, 0xfe]), units]) });

  const utf8 = hivekit(['export', '--encoding', 'utf-8', 'HKCU\\Software\\lone'], store);
  assert.equal(utf8.status, 1);
  assert.ok(utf8.stdout.toString('utf8').includes('"a\ufffdb"="x"'));
  assert.match(utf8.stderr, /export: 1 unpaired surrogate\(s\) in names, which UTF-8 cannot carry, written as U\+FFFD; --encoding utf-16le keeps them/);
  const utf16 = succeed(['export', 'HKCU\\Software\\lone'], store).stdout;
  assert.ok(utf16.includes(Buffer.from('a\0\x00\xd8b\0', 'latin1')), 'the surrogate kept in UTF-16LE');
});

test('backup - writes the store file to standard output, and restore - reads one from standard input', { skip: COMMAND_ONLY }, () => {
  const store = seeded();
  const copy = succeed(['backup', '-'], store).stdout;
  assert.equal(copy.subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
  const saved = fresh('saved.db');
  fs.writeFileSync(saved, copy, { mode: 0o600 });
  const expected = succeed(['export'], store).stdout;
  assert.deepEqual(succeed(['export'], saved).stdout, expected, 'the copy holds the store');

  const other = fresh();
  succeed(['import', path.join(__dirname, '..', 'fixtures', 'reg', 'regedit4.reg')], other);
  succeed(['restore', '-'], other, { input: copy });
  assert.deepEqual(succeed(['export'], other).stdout, expected);
  // No scratch file is left behind in the temporary folder the command used.
  const scratch = fresh('scratch');
  fs.mkdirSync(scratch);
  const env = { ...process.env, HIVEKIT_STORE: other, TMPDIR: scratch };
  assert.equal(spawnSync(process.execPath, [SHIM, 'backup', '-'], { env }).status, 0);
  assert.equal(spawnSync(process.execPath, [SHIM, 'restore', '-'], { env, input: copy }).status, 0);
  assert.deepEqual(fs.readdirSync(scratch), []);
});

test('backup - refuses a terminal as standard output', { skip: COMMAND_ONLY || (!HAS_SCRIPT && 'needs script (util-linux) for a terminal') }, () => {
  const shown = onTerminal(`${process.execPath} ${SHIM} backup -`, seeded());
  assert.equal(shown.status, 2);
  assert.match(shown.output, /backup: standard output is a terminal, and a store file is binary/);
  assert.ok(!shown.output.includes('SQLite format 3'));
});

test('restore of a .reg file, or of bytes that are no store, names the file and leaves the store as it was', { skip: COMMAND_ONLY }, () => {
  const store = seeded();
  const before = succeed(['export'], store).stdout;
  const utf8Reg = path.join(__dirname, '..', 'fixtures', 'reg', 'utf8-no-bom.reg');
  for (const [args, input, message] of [
    [['restore', SEED], undefined, `restore: ${SEED} is a .reg file; restore takes a store file that hivekit backup made, and 'hivekit import ${SEED}' imports a .reg file; the store is as it was`],
    [['restore', utf8Reg], undefined, `restore: ${utf8Reg} is a .reg file;`],
    [['restore', '-'], fs.readFileSync(SEED), "restore: (standard input) is a .reg file; restore takes a store file that hivekit backup made, and 'hivekit import -' imports a .reg file"],
    [['restore', '-'], Buffer.from('no store at all'.repeat(200)), 'restore: (standard input) is no sound hivekit store'],
  ]) {
    const result = hivekit(args, store, { input });
    assert.equal(result.status, 1, args.join(' '));
    assert.ok(result.stderr.startsWith(`hivekit: ${message}`), result.stderr);
    assert.ok(result.stderr.trimEnd().endsWith('; the store is as it was'), result.stderr);
    assert.ok(!result.stderr.includes('hivekit-'), 'no scratch path in the message');
  }
  assert.deepEqual(succeed(['export'], store).stdout, before);
});

test('a value the import cannot parse is told with the text at fault', { skip: COMMAND_ONLY }, () => {
  const header = 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\parse]\r\n';
  for (const [line, message] of [
    ['"a"=dword:xyz', 'dword: takes 1 to 8 hex digits, found "dword:xyz"'],
    ['"a"=dword:', 'dword: takes 1 to 8 hex digits, found "dword:"'],
    ['"a"=qword:1 ; a comment', 'expected value data: "text", dword:, hex:, hex(N): or -, found "qword:1"'],
    ['"a"=', 'expected value data: "text", dword:, hex:, hex(N): or -, found nothing'],
    ['"a"=hex(zz):00', 'expected hex(N): with N a type code of 1 to 8 hex digits, found "hex(zz):00"'],
    ['"a"=hex:01,g0', 'expected a hex byte (00 to ff), found "g0"'],
  ]) {
    const result = hivekit(['import', '-'], fresh(), { input: `${header}${line}\r\n` });
    assert.equal(result.status, 1, line);
    assert.equal(result.stderr, `hivekit: (standard input):4: ${message}\n`);
  }
});

test('a store file the command cannot use is told with what is wrong with it', { skip: COMMAND_ONLY }, () => {
  const folder = fresh('folder.db');
  fs.mkdirSync(folder);
  const belowFile = path.join(seeded(), 'below.db');
  const unusable = 'the store file cannot be opened or used (status 1016)';
  // What follows the command's name: the store, what is wrong with its file, the status.
  const cases = [
    [folder, `the store ${folder} is a folder: ${unusable}`],
    [`${folder}/`, `the store ${folder}/ is a folder: ${unusable}`],
    ['/dev/null', `the store /dev/null is not a regular file (a character device): ${unusable}`],
    [belowFile, `the store ${belowFile} lies in ${path.dirname(belowFile)}, which is not a folder: access denied (status 5)`],
  ];
  if (IS_ROOT) {
    // The store's own checks say whose it is.
    const theirs = seeded();
    fs.chownSync(theirs, 40201, 40201);
    cases.push([theirs, `the store cannot be used: ${theirs} belongs to another user (uid 40201)`]);
  }
  for (const [store, told] of cases) {
    for (const [args, prefix] of [
      [['export'], 'export: '],
      [['check'], 'check: '],
      [['import', SEED], `${SEED}: `],
    ]) {
      const result = hivekit(args, store);
      assert.equal(result.status, 1, `${store} ${args[0]}`);
      const suffix = args[0] === 'import' ? '; nothing of this file was imported' : '';
      assert.equal(result.stderr, `hivekit: ${prefix}${told}${suffix}\n`);
    }
  }
});

test('a read-only store file, or a read-only folder to make one in, is told with its mode', { skip: COMMAND_ONLY || (!IS_ROOT && 'needs root, to run the command as a throw-away user') }, () => {
  const uid = 40202;
  const home = fresh('home');
  fs.mkdirSync(home);
  const store = path.join(home, 'store.db');
  const original = seeded();
  fs.copyFileSync(original, store);
  fs.chownSync(home, uid, uid);
  fs.chownSync(store, uid, uid);
  fs.chmodSync(store, 0o444);
  const readOnly = hivekit(['import', SEED], store, { uid });
  assert.equal(readOnly.status, 1);
  assert.equal(readOnly.stderr,
    `hivekit: ${SEED}: the store ${store} is read-only (mode 0444): access denied (status 5); nothing of this file was imported\n`);
  // Reading a read-only store works.
  assert.deepEqual(succeed(['export'], store, { uid }).stdout, succeed(['export'], original).stdout);

  fs.chmodSync(home, 0o555);
  const unmade = path.join(home, 'new.db');
  const noFolder = hivekit(['import', SEED], unmade, { uid });
  assert.equal(noFolder.status, 1);
  assert.equal(noFolder.stderr,
    `hivekit: ${SEED}: the store ${unmade} is not there, and its folder ${home} is read-only (mode 0555): ` +
    'the store file cannot be opened or used (status 1016); nothing of this file was imported\n');
});

test('export writes its file as it reads the store: a key that is not there makes no file, a full device fails with why', { skip: COMMAND_ONLY }, () => {
  const store = seeded();
  const file = fresh('missing.reg');
  const missing = hivekit(['export', 'HKCU\\Software\\hivekit-fixture\\Nowhere', '-o', file], store);
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /no key HKCU\\Software\\hivekit-fixture\\Nowhere/);
  assert.equal(fs.existsSync(file), false, 'the file was made');
  if (fs.existsSync('/dev/full')) {
    for (const args of [['-o', '/dev/full'], ['HKCU\\Software\\hivekit-fixture\\Export', '-o', '/dev/full']]) {
      const full = hivekit(['export', ...args], store);
      assert.equal(full.status, 1, args.join(' '));
      assert.match(full.stderr, /^hivekit: export: cannot write to \/dev\/full: No space left on device$/m, args.join(' '));
    }
  }
});
