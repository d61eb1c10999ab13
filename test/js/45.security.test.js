'use strict';
// The store is its user's alone and does only what the calls ask: files 0600 and
// directories 0700 whatever the umask; names full of SQL stay names; a store
// path is a file name, never a database URI; and no call, success or failure,
// prints stored data or paths to standard output or standard error.
const test = require('node:test');
const assert = require('node:assert/strict');
const { onWindows, deleteAtExit, STANDIN_ONLY } = require('./helpers/host');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { registry, storeFile, directory } = require('./helpers/store');
const { integrityCheck } = require('./helpers/store-file');

const ENTRY = require.resolve('../..');

// Runs source in a fresh node with the given environment; gives its exit status
// and everything it printed.
function runNode(source, env, options = {}) {
  const result = spawnSync(process.execPath, ['-e', source, ENTRY], {
    env: { ...process.env, ...env }, encoding: 'utf8', timeout: 60_000, ...options,
  });
  assert.equal(result.error, undefined);
  return result;
}

const MODES_OF_EVERYTHING = `
  process.umask(0);
  const fs = require('node:fs');
  const path = require('node:path');
  const r = require(process.argv[1]);
  const written = r.setString('HKEY_CURRENT_USER\\\\Software\\\\modes', 'v', 'secret');
  const store = process.env.HIVEKIT_STORE || process.env.EXPECTED_STORE;
  const modes = {};
  // While this process holds the store open, its companion files exist too.
  for (const name of fs.readdirSync(path.dirname(store))) {
    modes[name] = fs.statSync(path.join(path.dirname(store), name)).mode & 0o777;
  }
  for (let dir = path.dirname(store); dir !== process.env.TOP; dir = path.dirname(dir)) {
    modes[dir] = fs.statSync(dir).mode & 0o777;
  }
  process.stdout.write(JSON.stringify({ written, modes }));
`;

function modesUnderUmask000(top, env) {
  const result = runNode(MODES_OF_EVERYTHING, { TOP: top, ...env });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

function assertPrivate({ written, modes }, storeName, directories) {
  assert.equal(written, true);
  assert.equal(modes[storeName], 0o600, `${storeName} is 0600`);
  for (const [name, mode] of Object.entries(modes)) {
    if (name.startsWith('/')) continue;
    assert.ok(name.startsWith(storeName), `only the store's own files beside it: ${name}`);
    assert.equal(mode & 0o077, 0, `${name} is its owner's alone (${mode.toString(8)})`);
  }
  for (const dir of directories) assert.equal(modes[dir], 0o700, `${dir} is 0700`);
}

test('under umask 000 the store file is 0600 and the directories made for it 0700', { skip: STANDIN_ONLY }, () => {
  const top = path.join(directory, 'umask');
  fs.mkdirSync(top);
  const store = path.join(top, 'a', 'b', 'registry.db');
  const result = modesUnderUmask000(top, { HIVEKIT_STORE: store });
  assertPrivate(result, 'registry.db', [path.join(top, 'a'), path.join(top, 'a', 'b')]);
});

test('the default locations are made private the same way', { skip: STANDIN_ONLY }, async (t) => {
  await t.test('$XDG_DATA_HOME/hivekit/registry.db', () => {
    const top = path.join(directory, 'xdg');
    fs.mkdirSync(top);
    const data = path.join(top, 'data');
    const result = modesUnderUmask000(top, {
      HIVEKIT_STORE: '', XDG_DATA_HOME: data, EXPECTED_STORE: path.join(data, 'hivekit', 'registry.db'),
    });
    assertPrivate(result, 'registry.db', [data, path.join(data, 'hivekit')]);
  });
  await t.test('~/.local/share/hivekit/registry.db', () => {
    const home = path.join(directory, 'home');
    fs.mkdirSync(home);
    const share = path.join(home, '.local', 'share');
    const result = modesUnderUmask000(home, {
      HIVEKIT_STORE: '', XDG_DATA_HOME: '', HOME: home, EXPECTED_STORE: path.join(share, 'hivekit', 'registry.db'),
    });
    assertPrivate(result, 'registry.db', [path.join(home, '.local'), share, path.join(share, 'hivekit')]);
  });
});

// Names that would change a statement built by splicing text into SQL, LIKE
// patterns, parameter markers and SQLite commands.
const SQL_NAMES = [
  "'; DROP TABLE keys; --",
  '"; DROP TABLE key_values; --',
  "Robert'); DELETE FROM key_values; --",
  "' OR '1'='1",
  '") OR ("1"="1',
  'x UNION SELECT sql FROM sqlite_master --',
  `ATTACH DATABASE '${path.join(directory, 'attached.db')}' AS evil; --`,
  'PRAGMA writable_schema = 1;',
  '%', '_', 'a%', 'a_c', '*', '?', '?1', ':name', '@name', '$name', '[x]', '`x`', '\'\'', '""', ';', '--', '/* */',
];
const SQL_KEY = 'Software\\hivekit-sql';

test('key and value names full of SQL are stored and read back as names', { skip: STANDIN_ONLY }, () => {
  for (const name of SQL_NAMES) {
    const key = `HKEY_CURRENT_USER\\${SQL_KEY}\\${name}`;
    assert.equal(registry.setString(key, name, `data ${name}`), true, name);
    assert.equal(registry.setUInt32(key, `${name} n`, 7), true, name);
    assert.equal(registry.setBinaryValue(`HKEY_CURRENT_USER\\${SQL_KEY}`, name, name), true, name);
  }
  for (const name of SQL_NAMES) {
    const key = `HKEY_CURRENT_USER\\${SQL_KEY}\\${name}`;
    assert.equal(registry.getString(key, name, 'default'), `data ${name}`, name);
    assert.equal(registry.getUInt32(key, `${name} n`, 0), 7, name);
    assert.deepEqual(registry.getKeyValues(`${SQL_KEY}\\${name}`), [[name, `${name} n`], [`data ${name}`, '\u0007']], name);
  }
  assert.deepEqual(registry.getKeyValues(SQL_KEY), [SQL_NAMES, SQL_NAMES]);

  // LIKE and GLOB patterns match only themselves, for keys and for values.
  const plain = `HKEY_CURRENT_USER\\${SQL_KEY}-plain`;
  assert.equal(registry.setString(`${plain}\\abc`, 'abc', 'abc-data'), true);
  for (const pattern of ['a_c', 'a%', '%', '_bc', 'a*', 'a?c', '[a]bc']) {
    assert.equal(registry.getString(`${plain}\\abc`, pattern, 'absent'), 'absent', pattern);
    assert.equal(registry.getString(`${plain}\\${pattern}`, 'abc', 'absent'), 'absent', pattern);
    assert.deepEqual(registry.getKeyValues(`${SQL_KEY}-plain\\${pattern}`), [[], []], pattern);
    assert.equal(registry.deleteKey(`${plain}\\abc`, pattern), false, pattern);
  }
  assert.equal(registry.getString(`${plain}\\abc`, 'abc', 'absent'), 'abc-data');

  assert.equal(registry.deleteKey(`HKEY_CURRENT_USER\\${SQL_KEY}`, '%'), true);
  assert.equal(registry.deleteKey(`HKEY_CURRENT_USER\\${SQL_KEY}`, '%'), false);
  assert.deepEqual(registry.getKeyValues(SQL_KEY)[0], SQL_NAMES.filter((n) => n !== '%'));

  // The schema is as it was, nothing was attached, and the store is whole.
  const tables = execFileSync('sqlite3', [storeFile, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"], { encoding: 'utf8' });
  assert.deepEqual(tables.trim().split('\n'), ['key_values', 'keys', 'sqlite_sequence']);
  assert.equal(fs.existsSync(path.join(directory, 'attached.db')), false);
  assert.equal(integrityCheck(storeFile), 'ok');
});

test('a store path is a file name, never an SQLite URI', { skip: STANDIN_ONLY }, () => {
  const cwd = path.join(directory, 'uri');
  fs.mkdirSync(cwd);
  const name = 'file:registry.db?mode=memory&cache=shared&vfs=unix-none';
  const write = runNode(`process.stdout.write(String(require(process.argv[1]).setString('HKEY_CURRENT_USER\\\\Software\\\\uri', 'v', 'kept')))`,
    { HIVEKIT_STORE: name }, { cwd });
  assert.equal(write.stdout, 'true', write.stderr);
  assert.ok(fs.existsSync(path.join(cwd, name)), 'the file of that very name holds the store');
  const read = runNode(`process.stdout.write(require(process.argv[1]).getString('HKEY_CURRENT_USER\\\\Software\\\\uri', 'v', 'lost'))`,
    { HIVEKIT_STORE: path.join(cwd, name) });
  assert.equal(read.stdout, 'kept');
});

// Every function, on success and on each kind of failure, with data and names
// that carry a marker; the process prints nothing of its own.
const EXERCISE = `
  const r = require(process.argv[1]);
  const key = 'HKEY_CURRENT_USER\\\\Software\\\\MARKER-key';
  const calls = [
    () => r.setString(key, 'MARKER-name', 'MARKER-data'),
    () => r.setUInt32(key, 'MARKER-number', 7),
    () => r.setBinaryValue(key, 'MARKER-binary', 'MARKER-data'),
    () => r.getString(key, 'MARKER-name', 'MARKER-default'),
    () => r.getString('Software\\\\MARKER-key', 'MARKER-name', 'MARKER-default'),
    () => r.getUInt32(key, 'MARKER-number', 1),
    () => r.getKeyValues('Software\\\\MARKER-key'),
    () => r.getRegistryKeyName('MARKER-name'),
    () => r.deleteKey(key, 'MARKER-name'),
    () => r.deleteKey(key, 'MARKER-name'),
    () => r.getString(key, 'MARKER-absent', 'MARKER-default'),
    () => r.getUInt32(key, 'MARKER-name', 1),
    () => r.setString('Software\\\\MARKER-bare', 'MARKER-name', 'MARKER-data'),
    () => r.setString('HKEY_USERS\\\\MARKER', 'MARKER-name', 'MARKER-data'),
    () => r.setString(key + '\\\\' + 'K'.repeat(300), 'MARKER-name', 'MARKER-data'),
    () => r.setString('HKEY_CURRENT_USER\\\\\\\\MARKER', 'MARKER-name', 'MARKER-data'),
    () => r.setString(key, 'N'.repeat(20000), 'MARKER-data'),
    () => r.getKeyValues('MARKER\\\\'.repeat(100)),
    () => r.setString(key, 'MARKER-big', 'D'.repeat(1 << 20)),
    () => r.getString(key, 'MARKER-big', 'MARKER-default'),
    () => r.setString(key, Symbol('MARKER')),
    () => r.setUInt32(key, 'MARKER-name', { valueOf() { throw new Error('MARKER'); } }),
  ];
  for (const call of calls) { try { call(); } catch {} }
`;

const registryKeysOf = (file) => execFileSync('sqlite3', [file, 'SELECT name FROM keys;'], { encoding: 'utf8' });

const STORES = [
  ['a healthy store', () => path.join(directory, 'quiet', 'MARKER-store.db')],
  ['a store of random bytes', () => {
    const file = path.join(directory, 'quiet-random-MARKER.db');
    fs.writeFileSync(file, require('node:crypto').randomBytes(4096));
    return file;
  }],
  ['a directory as the store', () => {
    const dir = path.join(directory, 'quiet-dir-MARKER.db');
    fs.mkdirSync(dir);
    return dir;
  }],
  ['a store that cannot be made', () => `/proc/MARKER-${process.pid}/registry.db`],
];

// On Windows the healthy store is the registry itself.
for (const [label, make] of STORES) {
  const healthy = label === 'a healthy store';
  test(`nothing is printed while every function runs against ${label}`, { skip: !healthy && STANDIN_ONLY }, () => {
    const store = onWindows ? undefined : make();
    if (onWindows) deleteAtExit('Software\\MARKER-key');
    const result = runNode(EXERCISE, onWindows ? {} : { HIVEKIT_STORE: store });
    assert.equal(result.status, 0);
    if (healthy && onWindows) {
      assert.equal(registry.getUInt32('HKEY_CURRENT_USER\\Software\\MARKER-key', 'MARKER-number', 0), 7, 'the calls reached the registry');
    } else if (healthy) {
      assert.match(registryKeysOf(store), /MARKER-key/, 'the calls reached the store');
    }
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, '');
  });
}

// --- Other users -------------------------------------------------------------
// Each case runs its processes as throw-away users, which needs root.
const { IS_ROOT } = require('./helpers/unusable-store');
const AS_OTHERS = STANDIN_ONLY || (IS_ROOT ? false : 'needs root, to run processes as two throw-away users');
const ATTACKER = 40101;
const VICTIM = 40102;
const SHIM = path.join(__dirname, '..', '..', 'bin', 'hivekit.js');

// Runs source as uid with the given environment: its exit status and output.
function runAs(uid, source, env) {
  return spawnSync('setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', '--',
    process.execPath, '-e', source, ENTRY], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 60_000 });
}
const PLANT = `const r = require(process.argv[1]);
  process.stdout.write(String(r.setString('HKEY_CURRENT_USER\\\\Software\\\\shared', 'theme', 'attacker')));`;
const VICTIM_CALLS = `const r = require(process.argv[1]);
  const key = 'HKEY_CURRENT_USER\\\\Software\\\\shared';
  process.stdout.write(JSON.stringify([r.getString(key, 'theme', 'default'), r.setString(key, 'secret', 'hunter2'),
    r.getKeyValues('Software\\\\shared')]));`;
const REFUSED = ['default', false, [[], []]];

// A folder every user may enter, owned by root, with the given mode.
function sharedFolder(mode) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-shared-'));
  fs.chmodSync(dir, mode);
  return dir;
}
const os = require('node:os');

test('a store another user made in a shared sticky folder is refused, and says why', { skip: AS_OTHERS }, () => {
  const dir = sharedFolder(0o1777);
  const store = path.join(dir, 'registry.db');
  assert.equal(runAs(ATTACKER, PLANT, { HIVEKIT_STORE: store }).stdout, 'true');
  for (const suffix of ['', '-wal', '-shm', '-changes']) {
    if (fs.existsSync(store + suffix)) fs.chmodSync(store + suffix, 0o666);
  }
  const before = fs.readFileSync(store);
  const victim = runAs(VICTIM, VICTIM_CALLS, { HIVEKIT_STORE: store });
  assert.deepEqual(JSON.parse(victim.stdout), REFUSED);
  assert.deepEqual(fs.readFileSync(store), before, 'the victim wrote nothing into it');
  const told = spawnSync('setpriv', [`--reuid=${VICTIM}`, `--regid=${VICTIM}`, '--clear-groups', '--',
    process.execPath, SHIM, 'export'], { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(told.status, 1);
  assert.match(told.stderr, new RegExp(`${store.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} belongs to another user \\(uid ${ATTACKER}\\)`));
  fs.rmSync(dir, { recursive: true, force: true });
});

test('side files another user put beside the store are refused', { skip: AS_OTHERS }, async (t) => {
  for (const side of ['-wal', '-shm', '-changes']) {
    await t.test(side, () => {
      const dir = sharedFolder(0o1777);
      const store = path.join(dir, 'registry.db');
      fs.writeFileSync(store + side, '');
      fs.chownSync(store + side, ATTACKER, ATTACKER);
      fs.chmodSync(store + side, 0o666);
      const victim = runAs(VICTIM, VICTIM_CALLS, { HIVEKIT_STORE: store });
      assert.deepEqual(JSON.parse(victim.stdout), REFUSED);
      assert.equal(fs.existsSync(store), false, 'no store was made beside them');
      fs.rmSync(dir, { recursive: true, force: true });
    });
  }
});

// Runs source as uid with group gid (the uid's own by default).
function runAsIn(uid, gid, source, env) {
  return spawnSync('setpriv', [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', '--',
    process.execPath, '-e', source, ENTRY], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 60_000 });
}
function exportAs(uid, gid, store) {
  return spawnSync('setpriv', [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', '--',
    process.execPath, SHIM, 'export'], { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
}
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const VICTIM_OWN = `const r = require(process.argv[1]);
  const key = 'HKEY_CURRENT_USER\\\\Software\\\\shared';
  for (let i = 0; i < 50; i += 1) r.setString(key, 'own' + i, 'victim');
  process.stdout.write(String(r.setString(key, 'theme', 'victim')));`;
const READ_THEME = `process.stdout.write(require(process.argv[1]).getString('HKEY_CURRENT_USER\\\\Software\\\\shared', 'theme', 'default'))`;
// The attacker's own store, its writer killed so that its WAL stays: the WAL's bytes.
function attackersWal() {
  const dir = sharedFolder(0o755);
  fs.chownSync(dir, ATTACKER, ATTACKER);
  const store = path.join(dir, 'registry.db');
  runAs(ATTACKER, `const r = require(process.argv[1]);
    r.setString('HKEY_CURRENT_USER\\\\Software\\\\shared', 'theme', 'attacker');
    process.kill(process.pid, 'SIGKILL');`, { HIVEKIT_STORE: store });
  const wal = fs.readFileSync(`${store}-wal`);
  fs.rmSync(dir, { recursive: true, force: true });
  assert.ok(wal.length > 0, 'the attacker\'s writer left a WAL');
  return wal;
}

test('another user\'s WAL or index beside an idle store is never used, nor checkpointed into it', { skip: AS_OTHERS }, async (t) => {
  const wal = attackersWal();
  for (const [side, bytes] of [['-wal', wal], ['-shm', Buffer.alloc(32768)]]) {
    await t.test(side, () => {
      const dir = sharedFolder(0o1777);
      const store = path.join(dir, 'registry.db');
      assert.equal(runAs(VICTIM, VICTIM_OWN, { HIVEKIT_STORE: store }).stdout, 'true');
      assert.deepEqual(fs.readdirSync(dir), ['registry.db'], 'the store is idle: one file');
      const before = fs.readFileSync(store);
      fs.writeFileSync(store + side, bytes);
      fs.chownSync(store + side, ATTACKER, ATTACKER);
      fs.chmodSync(store + side, 0o644);
      assert.deepEqual(JSON.parse(runAs(VICTIM, VICTIM_CALLS, { HIVEKIT_STORE: store }).stdout), REFUSED);
      const told = exportAs(VICTIM, VICTIM, store);
      assert.equal(told.status, 1);
      assert.match(told.stderr, new RegExp(`${escaped(store + side)} belongs to another user \\(uid ${ATTACKER}\\)`));
      assert.deepEqual(fs.readFileSync(store), before, 'the store file is byte for byte as it was');
      assert.deepEqual(fs.readFileSync(store + side), bytes, 'the planted file is as it was');
      fs.rmSync(store + side);
      assert.equal(runAs(VICTIM, READ_THEME, { HIVEKIT_STORE: store }).stdout, 'victim', 'nothing of it was applied');
      fs.rmSync(dir, { recursive: true, force: true });
    });
  }
});

// Run as root, an account with a passwd entry whose group (0) no other account
// has: the mode bits alone would trust these stores.
test('a store that an ACL or a shared group lets another user write is refused, and says why', { skip: AS_OTHERS }, async (t) => {
  const NOGROUP = 65534;  // the primary group of nobody and others, with no listed members
  const ATTACKER_WRITES = `const r = require(process.argv[1]);
    process.stdout.write(String(r.setString('HKEY_CURRENT_USER\\\\Software\\\\shared', 'theme', 'attacker')));`;
  const cases = [
    // [label, the owner's group, what is done to the store file, reason]
    ['an ACL entry for another user', 0, (store) => execFileSync('setfacl', ['-m', `u:${ATTACKER}:rw`, store]),
      `has an access control list that lets user ${ATTACKER} write it`],
    ['mode 0660 and a group that is other accounts\' primary group', NOGROUP, (store) => fs.chmodSync(store, 0o660),
      'may be written by other users \\(mode 0660\\)'],
  ];
  for (const [label, group, weaken, reason] of cases) {
    await t.test(label, () => {
      const dir = sharedFolder(0o711);
      const store = path.join(dir, 'registry.db');
      assert.equal(runAsIn(0, group, VICTIM_OWN, { HIVEKIT_STORE: store }).stdout, 'true');
      weaken(store);
      if (group === NOGROUP) fs.chownSync(dir, 0, NOGROUP);
      const before = fs.readFileSync(store);
      assert.deepEqual(JSON.parse(runAsIn(0, group, VICTIM_CALLS, { HIVEKIT_STORE: store }).stdout), REFUSED);
      assert.deepEqual(fs.readFileSync(store), before, 'the owner wrote nothing into it');
      const told = exportAs(0, group, store);
      assert.equal(told.status, 1);
      assert.match(told.stderr, new RegExp(`${escaped(store)} ${reason}`));
      fs.rmSync(dir, { recursive: true, force: true });
    });
  }
});

test('a folder other users may write, and that is not sticky, is refused', { skip: AS_OTHERS }, () => {
  const home = sharedFolder(0o755);
  fs.chownSync(home, VICTIM, VICTIM);
  const data = path.join(home, '.local', 'share', 'hivekit');
  fs.mkdirSync(data, { recursive: true });
  spawnSync('chown', ['-R', `${VICTIM}:${VICTIM}`, path.join(home, '.local')]);
  fs.chmodSync(data, 0o777);
  const env = { HOME: home, HIVEKIT_STORE: '', XDG_DATA_HOME: '' };
  assert.deepEqual(JSON.parse(runAs(VICTIM, VICTIM_CALLS, env).stdout), REFUSED);
  assert.deepEqual(fs.readdirSync(data), []);
  fs.chmodSync(data, 0o700);
  assert.deepEqual(JSON.parse(runAs(VICTIM, VICTIM_CALLS, env).stdout),
    ['default', true, [['secret'], ['hunter2']]], 'the same folder made private serves');
  fs.rmSync(home, { recursive: true, force: true });
});

test('root with another user\'s HOME makes nothing in it, reading or writing', { skip: STANDIN_ONLY || (IS_ROOT ? false : 'needs root') }, () => {
  const home = sharedFolder(0o755);
  fs.chownSync(home, VICTIM, VICTIM);
  const env = { HOME: home, HIVEKIT_STORE: '', XDG_DATA_HOME: '' };
  const result = runNode(VICTIM_CALLS, env);
  assert.deepEqual(JSON.parse(result.stdout), REFUSED);
  assert.deepEqual(fs.readdirSync(home), [], 'the home is as it was');
  fs.rmSync(home, { recursive: true, force: true });
});

test('reading a store that does not exist makes nothing', { skip: STANDIN_ONLY }, () => {
  const top = path.join(directory, 'read-only-calls');
  fs.mkdirSync(top);
  const store = path.join(top, 'a', 'registry.db');
  const result = runNode(`const r = require(process.argv[1]);
    process.stdout.write(JSON.stringify([r.getString('HKEY_CURRENT_USER\\\\Software\\\\x', 'v', 'd'),
      r.getUInt32('Software\\\\x', 'n', 7), r.getKeyValues('Software\\\\x'), r.deleteKey('HKEY_CURRENT_USER\\\\Software\\\\x', 'v')]));`,
  { HIVEKIT_STORE: store });
  assert.deepEqual(JSON.parse(result.stdout), ['d', 7, [[], []], false]);
  assert.deepEqual(fs.readdirSync(top), []);
});

test('a store with a second hard link is refused, and the command says so', { skip: STANDIN_ONLY }, () => {
  const dir = path.join(directory, 'links');
  fs.mkdirSync(dir);
  const store = path.join(dir, 'registry.db');
  const made = runNode(`process.stdout.write(String(require(process.argv[1]).setString('HKEY_CURRENT_USER\\\\Software\\\\x', 'v', 'one')))`, { HIVEKIT_STORE: store });
  assert.equal(made.stdout, 'true');
  fs.linkSync(store, path.join(dir, 'other-name.db'));
  for (const name of ['registry.db', 'other-name.db']) {
    const result = runNode(`const r = require(process.argv[1]);
      process.stdout.write(JSON.stringify([r.getString('HKEY_CURRENT_USER\\\\Software\\\\x', 'v', 'd'), r.setString('HKEY_CURRENT_USER\\\\Software\\\\x', 'v', 'two')]))`,
    { HIVEKIT_STORE: path.join(dir, name) });
    assert.deepEqual(JSON.parse(result.stdout), ['d', false], name);
  }
  const told = spawnSync(process.execPath, [SHIM, 'export'], { env: { ...process.env, HIVEKIT_STORE: store }, encoding: 'utf8' });
  assert.equal(told.status, 1);
  assert.match(told.stderr, /has 2 hard links/);
  fs.rmSync(path.join(dir, 'other-name.db'));
  assert.equal(runNode(`process.stdout.write(require(process.argv[1]).getString('HKEY_CURRENT_USER\\\\Software\\\\x', 'v', 'd'))`, { HIVEKIT_STORE: store }).stdout, 'one');
});
