'use strict';
// The hivekit command end to end through bin/hivekit.js: import, export, where,
// help and usage errors, each test on stores of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onWindows, COMMAND_ONLY } = require('./helpers/host');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const cli = require('./helpers/cli');
const { SHIM } = cli;
const FIXTURES = path.join(__dirname, '..', 'fixtures', 'reg');
const ROUND_TRIP_FIXTURES = [
  'utf16le-bom.reg',
  'utf8-no-bom.reg',
  'regedit4.reg',
  'continuations.reg',
  'escapes.reg',
  'hex-types.reg',
  'roots.reg',
];

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-cli-'));
process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
let storeCount = 0;

// A path for a store that does not exist yet.
function freshStore() {
  storeCount += 1;
  return path.join(directory, `store-${storeCount}.db`);
}

// Runs the command, on a store of its own unless one is given.
const hivekit = (args, store = freshStore(), options) => cli.hivekit(args, store, options);
const succeed = (args, store = freshStore(), options) => cli.succeed(args, store, options);

// An export as text; it is UTF-16LE with BOM.
function exportText(store, ...key) {
  const { stdout } = succeed(['export', ...key], store);
  assert.deepEqual([...stdout.subarray(0, 2)], [0xff, 0xfe]);
  return stdout.subarray(2).toString('utf16le');
}

function fixture(name) {
  return path.join(FIXTURES, name);
}

function writeFile(name, text) {
  const file = path.join(directory, name);
  fs.writeFileSync(file, text);
  return file;
}

// On Windows the command has no store to serve: every use is refused, with why.
test('on Windows the command refuses every use and says why', { skip: !onWindows && 'the command refuses on Windows only' }, () => {
  for (const args of [['where'], ['export', 'HKCU'], ['--version']]) {
    const result = spawnSync(process.execPath, [SHIM, ...args], { encoding: 'utf8' });
    assert.equal(result.status, 1, args.join(' '));
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, 'hivekit: the command works on the stand-in registry store, which Windows does not use\n');
  }
});

test('export, then import of the export into an empty store, gives the same store', { skip: COMMAND_ONLY }, () => {
  const first = freshStore();
  succeed(['import', ...ROUND_TRIP_FIXTURES.map(fixture)], first);
  const exported = succeed(['export'], first).stdout;

  const second = freshStore();
  succeed(['import', writeFile('round-trip.reg', exported)], second);
  assert.deepEqual(succeed(['export'], second).stdout, exported);

  const text = exported.subarray(2).toString('utf16le');
  assert.ok(text.startsWith('Windows Registry Editor Version 5.00\r\n\r\n'));
  for (const line of [
    '[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Export]',
    '"Name"="Größe ✓ 😀"',
    '"Count"=dword:80000000',
    '"Big"=hex(b):ef,cd,ab,89,67,45,23,01',
    '"sz unterminated"=hex(1):61,00,62,00',
    '"sz no bytes"=hex(1):',
    '"high type"=hex(ffff0000):de,ad',
    '"dword short"=hex(4):01',
    '"say \\"hi\\""="C:\\\\Program Files\\\\\\"quoted\\"\\\\"',
    '"wine"=hex(1):6c,00,69,00,6e,00,65,00,0d,00,0a,00,62,00,72,00,65,00,61,00,6b,\\',
    '"Name"="café"',
  ]) {
    assert.ok(text.includes(`${line}\r\n`), `the export lacks ${line}`);
  }
  // The store spells the keys it makes itself (HKLM\SOFTWARE) its own way.
  assert.match(text, /\r\n\[HKEY_LOCAL_MACHINE\\Software\\hivekit-fixture\\Regedit4\]\r\n/i);
  // Parents come before their children.
  assert.ok(
    text.indexOf('[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Export]') <
      text.indexOf('[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Export\\Child]'),
  );
});

test('export KEY writes that key and the keys below it, by full or short root name', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  succeed(['import', fixture('utf16le-bom.reg'), fixture('regedit4.reg')], store);
  const full = exportText(store, 'HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Export');
  assert.equal(exportText(store, 'hkcu\\Software\\hivekit-fixture\\Export\\'), full);
  assert.ok(full.includes('[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Export\\Child]\r\n'));
  assert.ok(!full.includes('Regedit4'));

  const child = exportText(store, 'HKCU\\Software\\hivekit-fixture\\Export\\Child');
  assert.equal(
    child,
    'Windows Registry Editor Version 5.00\r\n\r\n' +
      '[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Export\\Child]\r\n"ж"=""\r\n\r\n',
  );
});

test('export HKCR writes the merged view under HKEY_CLASSES_ROOT, and imports back as that view', { skip: COMMAND_ONLY }, () => {
  // The user's classes shadow the machine's key by key: a user's key shows its
  // own values, and the machine's subkeys beneath it still show.
  const seed = writeFile(
    'classes.reg',
    'Windows Registry Editor Version 5.00\r\n\r\n' +
      '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.hivekit-view]\r\n@="machine"\r\n"only machine"="m"\r\n' +
      '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.hivekit-view\\Shared\\Below]\r\n"b"=dword:00000003\r\n' +
      '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.hivekit-view\\MachineOnly]\r\n' +
      '[HKEY_CURRENT_USER\\Software\\Classes\\.hivekit-view]\r\n@="user"\r\n' +
      '[HKEY_CURRENT_USER\\Software\\Classes\\.hivekit-view\\shared]\r\n"u"="2"\r\n' +
      '[HKEY_CURRENT_USER\\Software\\Classes\\.hivekit-view\\UserOnly\\Deep]\r\n',
  );
  const view =
    'Windows Registry Editor Version 5.00\r\n\r\n' +
    '[HKEY_CLASSES_ROOT\\.hivekit-view]\r\n@="user"\r\n\r\n' +
    '[HKEY_CLASSES_ROOT\\.hivekit-view\\MachineOnly]\r\n\r\n' +
    '[HKEY_CLASSES_ROOT\\.hivekit-view\\shared]\r\n"u"="2"\r\n\r\n' +
    '[HKEY_CLASSES_ROOT\\.hivekit-view\\shared\\Below]\r\n"b"=dword:00000003\r\n\r\n' +
    '[HKEY_CLASSES_ROOT\\.hivekit-view\\UserOnly]\r\n\r\n' +
    '[HKEY_CLASSES_ROOT\\.hivekit-view\\UserOnly\\Deep]\r\n\r\n';
  const store = freshStore();
  succeed(['import', seed], store);
  assert.equal(exportText(store, 'HKCR\\.hivekit-view'), view);
  assert.equal(exportText(store, 'HKEY_CLASSES_ROOT\\.HIVEKIT-VIEW'), view);
  const whole = exportText(store, 'HKCR');
  assert.ok(whole.startsWith('Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT]\r\n'));
  assert.ok(whole.includes(view.slice(view.indexOf('[HKEY_CLASSES_ROOT\\.hivekit-view]'))));

  // Into an empty store, the view lands in the machine's classes and shows the same.
  const exported = succeed(['export', 'HKCR\\.hivekit-view'], store).stdout;
  const empty = freshStore();
  succeed(['import', writeFile('view.reg', exported)], empty);
  assert.equal(exportText(empty, 'HKCR\\.hivekit-view'), view);
  assert.ok(exportText(empty, 'HKLM\\SOFTWARE\\Classes\\.hivekit-view').includes('@="user"'));

  // Into the store it came from, each key is found where the view shows it, and
  // nothing changes.
  const before = succeed(['export'], store).stdout;
  succeed(['import', writeFile('view-again.reg', exported)], store);
  assert.deepEqual(succeed(['export'], store).stdout, before);
});

test('a fault in any file imports nothing from any of the files', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  succeed(['import', fixture('utf8-bom.reg')], store);
  const before = succeed(['export'], store).stdout;

  // bad-hex-byte.reg sets one good value before its faulty line 5.
  const bad = fixture('errors/bad-hex-byte.reg');
  const result = hivekit(['import', fixture('hex-types.reg'), bad], store);
  assert.equal(result.status, 1);
  assert.match(result.stderr, /bad-hex-byte\.reg:5: expected a hex byte/);
  assert.ok(!result.stderr.includes(store), 'the store path leaked into the message');
  assert.deepEqual(succeed(['export'], store).stdout, before);
});

test('faults in the user\'s input are reported with the file and line', { skip: COMMAND_ONLY }, () => {
  for (const [name, line] of [
    ['unsupported-root.reg', 3],
    ['unclosed-string.reg', 4],
    ['utf16-odd-length.reg', 4],
  ]) {
    const file = fixture(`errors/${name}`);
    const result = hivekit(['import', file]);
    assert.equal(result.status, 1, name);
    assert.ok(result.stderr.startsWith(`hivekit: ${file}:${line}: `), result.stderr);
  }
  const missing = path.join(directory, 'no-such-file.reg');
  const result = hivekit(['import', missing]);
  assert.equal(result.status, 1);
  assert.match(result.stderr, /cannot read .*no-such-file\.reg: No such file or directory/);
});

test('deletes in a file remove key trees and values', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  const setup = writeFile(
    'setup.reg',
    'Windows Registry Editor Version 5.00\r\n\r\n' +
      '[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Deletes\\Old\\Deep]\r\n"x"=dword:1\r\n' +
      '[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Deletes]\r\n"gone"="1"\r\n@="2"\r\n',
  );
  succeed(['import', setup, fixture('deletes.reg')], store);
  assert.equal(
    exportText(store, 'HKCU\\Software\\hivekit-fixture\\Deletes'),
    'Windows Registry Editor Version 5.00\r\n\r\n' +
      '[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Deletes]\r\n"kept"="yes"\r\n\r\n',
  );
});

test('export of a missing key fails without creating it', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  succeed(['import', fixture('utf8-bom.reg')], store);
  const result = hivekit(['export', 'HKCU\\Software\\hivekit-fixture\\Nowhere'], store);
  assert.equal(result.status, 1);
  assert.match(result.stderr, /no key HKCU\\Software\\hivekit-fixture\\Nowhere/);
  assert.equal(result.stdout.length, 0);
  assert.ok(!exportText(store).includes('Nowhere'));
});

test('a store that cannot serve fails every command, named with what went wrong in words', { skip: COMMAND_ONLY }, () => {
  const notAStore = writeFile('not-a-store.db', 'these bytes are no SQLite database at all'.repeat(100));
  const folder = path.join(directory, 'a-folder.db');
  fs.mkdirSync(folder);
  const damaged = /the store \S+ failed: damaged, or not a hivekit store \(status 1015\)$/;
  const aFolder = /the store \S+ is a folder: the store file cannot be opened or used \(status 1016\)$/;
  const before = fs.readFileSync(notAStore);
  for (const [store, args, words] of [
    [notAStore, ['export'], damaged],
    [notAStore, ['export', 'HKCU\\Software'], damaged],
    [notAStore, ['import', fixture('utf8-bom.reg')], damaged],
    [folder, ['export'], aFolder],
    [folder, ['import', fixture('utf8-bom.reg')], aFolder],
    [folder, ['check'], aFolder],
  ]) {
    const result = hivekit(args, store);
    assert.equal(result.status, 1, args.join(' '));
    const message = result.stderr.trimEnd().replace(/; nothing of this file was imported$/, '');
    assert.ok(message.includes(`the store ${store} `), `the store is not named: ${result.stderr}`);
    assert.match(message, words);
    assert.equal(result.stdout.length, 0);
  }
  assert.deepEqual(fs.readFileSync(notAStore), before);
});

// --- check -----------------------------------------------------------------------------
const { digest, forgetLeftState } = require('./helpers/store-file');

const sqliteValue = (file, sql) =>
  spawnSync('sqlite3', [file, sql], { encoding: 'utf8' }).stdout.trim();

// A .reg file of count values in keys of 100.
function manyValues(name, count) {
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (let i = 0; i < count; i++) {
    if (i % 100 === 0) lines.push(`[HKEY_CURRENT_USER\\Software\\hivekit-fixture\\Many\\k${i / 100}]`);
    lines.push(`"v${i}"="value number ${i}"`);
  }
  return writeFile(name, `${lines.join('\r\n')}\r\n`);
}

test('check reports a sound store with its keys and values, and one not made yet', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  const none = succeed(['check'], store);
  assert.equal(none.stdout.toString('utf8'), `there is no store at ${store} yet: nothing to check\n`);
  assert.equal(fs.existsSync(store), false, 'check makes no store');

  succeed(['import', manyValues('check-sound.reg', 250), fixture('utf16le-bom.reg')], store);
  const keys = sqliteValue(store, 'SELECT count(*) FROM keys');
  const values = sqliteValue(store, 'SELECT count(*) FROM key_values');
  assert.ok(Number(values) > 250);
  const { stdout } = succeed(['check'], store);
  assert.equal(stdout.toString('utf8'), `the store ${store} is sound: ${keys} keys, ${values} values\n`);
});

test('check finds damage deep in a store that opens, says what SQLite found, and leaves the file alone', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  succeed(['import', manyValues('check-damaged.reg', 3000)], store);
  // The last leaf of the values' table, which opening the store does not read.
  const page = Number(sqliteValue(store,
    "SELECT pageno FROM dbstat WHERE name = 'key_values' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1"));
  assert.ok(page > 10, `a leaf page deep in the file (${page})`);
  const bytes = fs.readFileSync(store);
  bytes.fill(0x5a, (page - 1) * 1024, page * 1024);
  fs.writeFileSync(store, bytes);
  // Without the state in which the store left its file (a store an earlier
  // version left), nothing tells that the file changed: opening checks what it
  // always checks. With it, the file would be checked whole before it is served.
  forgetLeftState(store);
  const before = digest(store);

  // The first key's values are read as ever.
  assert.ok(exportText(store, 'HKCU\\Software\\hivekit-fixture\\Many\\k0').includes('"v0"="value number 0"'));
  const result = hivekit(['check'], store);
  assert.equal(result.status, 1);
  const report = result.stdout.toString('utf8');
  assert.ok(report.startsWith(`the store ${store} is damaged, or is not a hivekit store:\n  `), report);
  assert.match(report, /page \d+/i, 'SQLite names the damaged page');
  assert.match(report, /hivekit restore FILE/);
  assert.equal(result.stderr, '');
  assert.equal(digest(store), before);
});

test('check says why a file is not a store of ours, and leaves it alone', { skip: COMMAND_ONLY }, () => {
  const foreign = path.join(directory, 'foreign.db');
  spawnSync('sqlite3', [foreign, "CREATE TABLE settings (name TEXT); INSERT INTO settings VALUES ('theme');"]);
  const text = writeFile('text.db', 'these bytes are no SQLite database at all'.repeat(100));
  for (const [file, finding] of [
    [foreign, 'it is not marked as a hivekit store (application_id 0)'],
    [text, 'it is not an SQLite database'],
  ]) {
    const before = digest(file);
    const result = hivekit(['check'], file);
    assert.equal(result.status, 1, file);
    assert.equal(result.stdout.toString('utf8').split('\n').slice(0, 2).join('\n'),
      `the store ${file} is damaged, or is not a hivekit store:\n  ${finding}`);
    assert.equal(digest(file), before);
  }
});

test('where prints the store file in use', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  const { stdout } = succeed(['where'], store);
  assert.equal(stdout.toString('utf8'), `${store}\n`);
});

test('help, --help and -h print the overview, or the help of the command they follow or name', { skip: COMMAND_ONLY }, () => {
  const text = (args) => succeed(args).stdout.toString('utf8');
  const overview = text(['help']);
  assert.match(overview, /^Usage:\n  hivekit import FILE/);
  for (const command of ['import', 'export', 'backup', 'restore', 'check', 'where', 'help']) {
    assert.match(overview, new RegExp(`\\n  hivekit ${command} `), `the overview lists ${command}`);
  }
  for (const args of [['--help'], ['-h'], ['help', '--help']]) {
    assert.equal(text(args), args[0] === 'help' ? text(['help', 'help']) : overview, args.join(' '));
  }
  for (const command of ['import', 'export', 'backup', 'restore', 'check', 'where']) {
    const own = text(['help', command]);
    assert.ok(own.startsWith(`Usage: hivekit ${command}`), own);
    assert.notEqual(own, overview);
    assert.equal(text([command, '--help']), own, `${command} --help`);
    assert.equal(text([command, 'operand', '-h']), own, `${command} operand -h`);
  }
  // What export writes, and when, is stated in its help.
  const exportHelp = text(['help', 'export']).replace(/\s+/g, ' ');
  assert.match(exportHelp, /to a terminal, UTF-8, to be read there; to a file or a pipe, UTF-16LE with BOM/);
  assert.match(exportHelp, /--encoding utf-8 or --encoding utf-16le/);
  assert.match(text(['help', 'restore']).replace(/\s+/g, ' '), /A \.reg file is imported with hivekit import/);
});

test('usage errors exit with 2 and say what is wrong', { skip: COMMAND_ONLY }, () => {
  for (const [args, message] of [
    [[], /no command given/],
    [['frobnicate'], /unknown command 'frobnicate'/],
    [['--verbose'], /unknown option '--verbose'/],
    [['import'], /import: no FILE given/],
    [['import', '--force', 'x.reg'], /import: unknown option '--force'/],
    [['export', 'HKCU\\A', 'HKCU\\B'], /export: takes at most one KEY/],
    [['export', 'HKEY_USERS\\.DEFAULT'], /unsupported root key "HKEY_USERS"/],
    [['where', 'now'], /where: takes no arguments/],
    [['check', 'now'], /check: takes no arguments/],
    [['import', '-', 'x.reg', '-'], /import: standard input \(-\) can be read only once/],
    [['--', '--help'], /unknown command '--help'/],
    [['--'], /no command given/],
    [['help', 'frobnicate'], /help: unknown command 'frobnicate'/],
    [['help', 'import', 'export'], /help: takes at most one COMMAND/],
    [['export', '--encoding', 'latin1'], /export: --encoding takes utf-8 or utf-16le, not 'latin1'/],
    [['export', '--encoding=UTF-8'], /export: --encoding takes utf-8 or utf-16le, not 'UTF-8'/],
    [['export', '-o'], /export: --output needs a value/],
    [['export', '--output='], /export: --output needs a FILE/],
    [['backup', 'a', 'b'], /backup: takes one FILE/],
  ]) {
    const result = hivekit(args);
    assert.equal(result.status, 2, `hivekit ${args.join(' ')}`);
    assert.match(result.stderr, message);
    // The command's own help where the fault lies in a command's arguments.
    const command = ['import', 'export', 'where', 'check', 'backup'].find((name) => args[0] === name);
    assert.match(result.stderr, command ? new RegExp(`Run 'hivekit help ${command}' for usage`) : /Run 'hivekit --help' for usage/);
    assert.equal(result.stdout.length, 0);
  }
});

test('--version prints the package\'s version wherever it stands before --', { skip: COMMAND_ONLY }, () => {
  const { version } = require('../../package.json');
  for (const args of [['--version'], ['import', '--version'], ['export', 'HKCU', '--version']]) {
    assert.equal(succeed(args).stdout.toString('utf8'), `hivekit ${version}\n`, args.join(' '));
  }
  assert.equal(hivekit(['import', '--', '--version']).status, 1, 'after --, a FILE named --version');
});

test('- imports standard input, alone or among files, named so in messages', { skip: COMMAND_ONLY }, () => {
  const expected = freshStore();
  succeed(['import', fixture('utf16le-bom.reg'), fixture('regedit4.reg')], expected);

  const piped = freshStore();
  succeed(['import', '-'], piped, { input: fs.readFileSync(fixture('utf16le-bom.reg')) });
  succeed(['import', '--', '-'], piped, { input: fs.readFileSync(fixture('regedit4.reg')) });
  assert.deepEqual(succeed(['export'], piped).stdout, succeed(['export'], expected).stdout);

  const mixed = freshStore();
  succeed(['import', fixture('utf16le-bom.reg'), '-'], mixed, {
    input: fs.readFileSync(fixture('regedit4.reg')),
  });
  assert.deepEqual(succeed(['export'], mixed).stdout, succeed(['export'], expected).stdout);

  const bad = hivekit(['import', '-'], freshStore(), {
    input: fs.readFileSync(fixture('errors/bad-hex-byte.reg')),
  });
  assert.equal(bad.status, 1);
  assert.match(bad.stderr, /^hivekit: \(standard input\):5: expected a hex byte/);
  const empty = hivekit(['import', '-'], freshStore(), { input: '' });
  assert.equal(empty.status, 1);
  assert.match(empty.stderr, /^hivekit: \(standard input\)/);
});

test('-- ends the options, before the command or among its operands', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  for (const args of [['--', 'where'], ['where', '--']]) {
    assert.equal(succeed(args, store).stdout.toString('utf8'), `${store}\n`, args.join(' '));
  }
  const dashed = writeFile('-dashed.reg', fs.readFileSync(fixture('utf8-bom.reg')));
  const cwd = path.dirname(dashed);
  assert.match(hivekit(['import', '-dashed.reg'], store, { cwd }).stderr, /unknown option '-dashed\.reg'/);
  succeed(['import', '--', '-dashed.reg'], store, { cwd });
  assert.equal(
    exportText(store, '--', 'HKCU\\Software\\hivekit-fixture'),
    exportText(store, 'HKCU\\Software\\hivekit-fixture'),
  );
  assert.ok(exportText(store).includes('[HKEY_CURRENT_USER\\Software\\hivekit-fixture'));
});

test('without a store file to use, every command says how to name one', { skip: COMMAND_ONLY }, (t) => {
  // Only a user with no home can have none: a uid without a passwd entry, and no HOME.
  const uid = 54321;
  const setpriv = spawnSync('setpriv', ['--version']);
  if (process.getuid?.() !== 0 || setpriv.error) {
    t.skip('needs root and setpriv (util-linux) to run as a user without a home');
    return;
  }
  if (spawnSync('getent', ['passwd', String(uid)]).status === 0) {
    t.skip(`uid ${uid} has a passwd entry here`);
    return;
  }
  // Of the environment only PATH, and where qemu-user runs this node (as the
  // prebuild stage runs the arm64 prebuilds) the folder of that machine's
  // libraries, without which no program of it starts.
  const { QEMU_LD_PREFIX } = process.env;
  const env = { PATH: process.env.PATH, ...(QEMU_LD_PREFIX !== undefined && { QEMU_LD_PREFIX }) };
  const asHomeless = (args) =>
    spawnSync(
      'setpriv',
      [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', '--', process.execPath, SHIM, ...args],
      { env, encoding: 'utf8', timeout: 60000 },
    );
  if (asHomeless(['--version']).status !== 0) {
    t.skip(`uid ${uid} cannot run the command from this checkout`);
    return;
  }
  const hint = 'there is no store file: set HIVEKIT_STORE, or HOME for the default one';
  const file = fixture('utf8-bom.reg');
  for (const [args, message] of [
    [['where'], `hivekit: where: ${hint}\n`],
    [['export'], `hivekit: export: ${hint}\n`],
    [['import', file], `hivekit: ${file}: ${hint}; nothing of this file was imported\n`],
  ]) {
    const result = asHomeless(args);
    assert.equal(result.status, 1, args.join(' '));
    assert.equal(result.stderr, message);
  }
});

// --- Backup, restore, and exports that always import -----------------------------
const { startRunning, callOnce } = require('./helpers/running-store');

function sqliteCheck(file) {
  return spawnSync('sqlite3', [file, 'PRAGMA integrity_check;'], { encoding: 'utf8' }).stdout.trim();
}

test('import leaves no WAL behind while another process keeps the store open, which then sees the values', { skip: COMMAND_ONLY }, async () => {
  const store = freshStore();
  const running = await startRunning(store);
  assert.equal(await running.ask('write before import'), true);
  const lines = ['Windows Registry Editor Version 5.00', '', '[HKEY_CURRENT_USER\\Software\\running]'];
  for (let i = 0; i < 5000; i++) lines.push(`"v${i}"="imported ${i}"`);
  succeed(['import', writeFile('wal.reg', `${lines.join('\r\n')}\r\n`)], store);
  // The import grew the WAL by far more than a megabyte; none of it is left.
  assert.equal(fs.statSync(`${store}-wal`).size, 0);
  assert.equal(await running.ask('read v4999'), 'imported 4999');
  assert.equal(await running.ask('read before'), 'import');
  assert.equal(await running.ask('write after import'), true);
  await running.end();
  assert.equal(sqliteCheck(store), 'ok');
});

test('backup writes one consistent file while another process writes', { skip: COMMAND_ONLY }, async () => {
  const store = freshStore();
  succeed(['import', fixture('utf8-bom.reg')], store);
  const running = await startRunning(store);
  const writing = running.ask('loop-read v 10');  // keeps the store open and busy
  const writer = spawnSync(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    for (let i = 0; i < 500; i++) r.setUInt32('HKEY_CURRENT_USER\\\\Software\\\\busy', 'n' + i, i);
  `, require.resolve('../..')], { env: { ...process.env, HIVEKIT_STORE: store }, stdio: 'ignore' });
  assert.equal(writer.status, 0);
  const backupDir = path.join(directory, `backup-${storeCount}`);
  fs.mkdirSync(backupDir);
  const backup = path.join(backupDir, 'saved.db');
  succeed(['backup', backup], store);
  await writing;
  assert.deepEqual(fs.readdirSync(backupDir), ['saved.db'], 'one file, nothing beside it');
  assert.equal(fs.statSync(backup).mode & 0o777, 0o600);
  assert.equal(sqliteCheck(backup), 'ok');
  assert.deepEqual(exportText(backup), exportText(store), 'the copy holds what the store holds');
  await running.end();
});

test('restore replaces the store under a running process, which sees it at its next call', { skip: COMMAND_ONLY }, async () => {
  const store = freshStore();
  assert.equal(callOnce(store, "return r.setString(key, 'v', 'saved');"), true);
  const backup = path.join(directory, `restore-${storeCount}.db`);
  succeed(['backup', backup], store);
  const running = await startRunning(store);
  assert.equal(await running.ask('write v changed'), true);
  assert.equal(await running.ask('write extra only-after'), true);
  assert.equal(await running.ask('read v'), 'changed');
  succeed(['restore', backup], store);
  assert.equal(await running.ask('read v'), 'saved');
  assert.equal(await running.ask('read extra'), 'default');
  assert.equal(await running.ask('write w after'), true);
  await running.end();
  assert.equal(callOnce(store, "return [r.getString(key, 'v', 'd'), r.getString(key, 'w', 'd')];").join(), 'saved,after');
  assert.equal(sqliteCheck(store), 'ok');
});

test('restore refuses a file that is no sound store of ours, and changes nothing', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  succeed(['import', fixture('utf8-bom.reg')], store);
  const before = exportText(store);
  for (const bad of [fixture('utf8-bom.reg'), path.join(directory, 'nowhere.db'), store]) {
    const result = hivekit(['restore', bad], store);
    assert.equal(result.status, 1, bad);
    assert.match(result.stderr, /restore: .*; the store is as it was/);
  }
  assert.equal(exportText(store), before);
  assert.equal(hivekit(['backup'], store).status, 2);
  assert.equal(hivekit(['restore', 'a', 'b'], store).status, 2);
});

test('a write below HKEY_CLASSES_ROOT that would lie past 512 levels is refused, so the export imports back', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  const deep = (levels) => `HKEY_CLASSES_ROOT\\\\${Array.from({ length: levels }, (_, i) => `k${i}`).join('\\\\')}`;
  // A new key there is made machine-wide, which an elevated process may write.
  assert.deepEqual(callOnce(store, `return [r.setString('${deep(511)}', 'v', 'x'), r.setString('${deep(510)}', 'v', 'x'), r.setString(key, 'kept', 'yes')];`, { HIVEKIT_ELEVATED: '1' }),
    [false, true, true]);
  const exported = succeed(['export'], store).stdout;
  const second = freshStore();
  succeed(['import', writeFile(`deep-${storeCount}.reg`, exported)], second);
  assert.deepEqual(succeed(['export'], second).stdout, exported);
  // import gives the real reason for a key too deep for its tree
  const lines = ['Windows Registry Editor Version 5.00', '', `[${deep(511).replace(/\\\\/g, '\\')}]`, ''];
  const result = hivekit(['import', writeFile(`too-deep-${storeCount}.reg`, lines.join('\r\n'))], freshStore());
  assert.equal(result.status, 1);
  assert.match(result.stderr, /more than 512 keys deep/);
});

test('export leaves out a key no .reg file can hold, names it, writes the rest and fails', { skip: COMMAND_ONLY }, () => {
  const store = freshStore();
  assert.deepEqual(callOnce(store, "return [r.setString(key + '\\\\line\\nbreak', 'v', 'x'), r.setString(key, 'kept', 'yes')];"), [true, true]);
  const result = hivekit(['export'], store);
  assert.equal(result.status, 1);
  assert.equal(result.stderr,
    'hivekit: export: left out the key "HKEY_CURRENT_USER\\Software\\running\\line\\nbreak" holds a line break or NUL in its name, which a .reg file cannot hold\n');
  const text = result.stdout.subarray(2).toString('utf16le');
  assert.ok(text.includes('"kept"="yes"'));
  assert.ok(!text.includes('break'));
  succeed(['import', writeFile(`partial-${storeCount}.reg`, result.stdout)], freshStore());
});
