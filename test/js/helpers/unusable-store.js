'use strict';
// Calls every function of the addon, in a process of its own, against a store
// that may be unable to serve, and holds what such a store must answer.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { runForJson } = require('./json-process');

const ENTRY = require.resolve('../../..');
const IS_ROOT = process.getuid?.() === 0;  // Windows has no user ids
const NOBODY = 65534;
const RETRY_WAIT_MS = 1100;

// Why a case that runs a process as the user nobody when the tests run as root
// (callEverything's unprivileged, the command helpers' asNobody) cannot run
// here, for its skip; false where it can, or where it runs as this user.
let nobodyUnavailable;
function cannotRunAsNobody() {
  nobodyUnavailable ??= IS_ROOT &&
    spawnSync('setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--', 'true']).status !== 0 &&
    'setpriv cannot run a process as the user nobody here';
  return nobodyUnavailable;
}

// Each function once, with reads both before and after the writes, so that a
// write that half-happened would show; each result, or the exception thrown.
// After the first round, each further one waits long enough for the store to
// try opening again. Run with the module to load and the number of rounds.
const EVERY_CALL = `
  const r = require(process.argv[1]);
  const rounds = Number(process.argv[2]);
  const key = 'HKEY_CURRENT_USER\\\\Software\\\\hostile';
  const calls = {
    getString: () => r.getString(key, 's', 'default'),
    getStringBare: () => r.getString('Software\\\\hostile', 's', 'default'),
    getUInt32: () => r.getUInt32(key, 'n', 77),
    getKeyValues: () => r.getKeyValues('Software\\\\hostile'),
    setUInt32: () => r.setUInt32(key, 'w', 1),
    setString: () => r.setString(key, 'w', 'x'),
    setBinaryValue: () => r.setBinaryValue(key, 'w', 'x'),
    deleteKey: () => r.deleteKey(key, 's'),
    getStringAfter: () => r.getString(key, 's', 'default'),
    getKeyValuesAfter: () => r.getKeyValues('Software\\\\hostile'),
    getRegistryKeyName: () => r.getRegistryKeyName('abc'),
  };
  const round = () => Object.fromEntries(Object.entries(calls).map(([name, call]) => {
    try { return [name, call()]; } catch (error) { return [name, 'threw ' + error]; }
  }));
  const results = [];
  (function next() {
    results.push(round());
    if (results.length < rounds) setTimeout(next, ${RETRY_WAIT_MS});
    else process.stdout.write(JSON.stringify(results));
  })();
`;

// What every call answers on a store that cannot serve at all.
const FAILED = {
  getString: 'default', getStringBare: 'default', getUInt32: 77, getKeyValues: [[], []],
  setUInt32: false, setString: false, setBinaryValue: false, deleteKey: false,
  getStringAfter: 'default', getKeyValuesAfter: [[], []], getRegistryKeyName: 'abc_h193409669',
};
// A store made by makeReadableStore that can be read but not written.
const STORED_VALUES = [['s', 'n'], ['stored', '*']];
const READ_ONLY = {
  ...FAILED, getString: 'stored', getStringBare: 'stored', getUInt32: 42,
  getKeyValues: STORED_VALUES, getStringAfter: 'stored', getKeyValuesAfter: STORED_VALUES,
};
const WRITES = ['setUInt32', 'setString', 'setBinaryValue', 'deleteKey'];

// Runs script (EVERY_CALL unless given) in a fresh node with HIVEKIT_STORE set
// to storePath and module (the package entry unless given) as its argument;
// resolves with what it printed, for EVERY_CALL one result object a round.
// unprivileged runs it as the user nobody when the tests run as root, since
// permission bits do not stop root: module must then be loadable by nobody.
function callEverything(storePath, {
  rounds = 1, unprivileged = false, timeout = 30_000, script = EVERY_CALL, module = ENTRY, env = {},
} = {}) {
  const [command, prefix] = unprivileged && IS_ROOT
    ? ['setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--', process.execPath]]
    : [process.execPath, []];
  return runForJson('the process', command, [...prefix, '-e', script, module, String(rounds)], {
    env: { ...process.env, ...env, HIVEKIT_STORE: storePath }, timeout,
  });
}

// Writes the values READ_ONLY expects into a new store at file, through module,
// and checkpoints it so that all of it is in that one file.
function makeReadableStore(file, module = ENTRY) {
  execFileSync(process.execPath, ['-e', `
    const r = require(process.argv[1]);
    r.setString('HKEY_CURRENT_USER\\\\Software\\\\hostile', 's', 'stored');
    r.setUInt32('HKEY_CURRENT_USER\\\\Software\\\\hostile', 'n', 42);
  `, module], { env: { ...process.env, HIVEKIT_STORE: file } });
  execFileSync('sqlite3', [file, 'PRAGMA wal_checkpoint(TRUNCATE);'], { stdio: 'ignore' });
  for (const suffix of ['-wal', '-shm', '-changes']) fs.rmSync(file + suffix, { force: true });
}

module.exports = {
  callEverything, makeReadableStore, cannotRunAsNobody, FAILED, READ_ONLY, WRITES, IS_ROOT, NOBODY,
};
