'use strict';
// What the suites run against: the stand-in store off Windows, and on Windows
// the real registry, which here is Wine's. A test that needs the stand-in store
// or the hivekit command is skipped on Windows with the reason below. Where
// Wine differs from Windows, a test states the Windows behaviour and asks
// underWine for Wine's, as the native suites do (test/native/support/test_host.h).
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');

const onWindows = process.platform === 'win32';
// Wine's loader puts WINECONFIGDIR (its prefix) into the environment of every
// Windows program it starts; Windows knows no such variable.
const underWine = onWindows && process.env.WINECONFIGDIR !== undefined;

const STANDIN_ONLY = onWindows && 'works on the stand-in registry store, which Windows does not use';
const COMMAND_ONLY = onWindows && 'runs the hivekit command, which serves the stand-in store only';
const POSIX_BUILD_ONLY = onWindows && 'checks what the build needs off Windows; on Windows node-gyp finds Visual Studio itself';

// A subkey beneath HKEY_CURRENT_USER of this process alone, e.g.
// Software\hivekit-test\write-1f3a…, so that runs on a real registry never meet.
// On Windows the whole tree is deleted when the process exits; off Windows the
// test file's store goes with its folder.
const ROOT_KEY = 'Software\\hivekit-test';
const madeKeys = [];

function testKey(area) {
  const key = `${ROOT_KEY}\\${area}-${crypto.randomBytes(8).toString('hex')}`;
  madeKeys.push(key);
  return key;
}

// A subkey of HKEY_CURRENT_USER that a test shares with its other processes,
// deleted with its tree when this process exits on Windows.
const deleteAtExit = (key) => madeKeys.push(key);

// reg.exe deletes key trees; the addon deletes values only. A test that also
// writes beneath the other roots lists them (HKLM, HKCR) for its key.
const otherRoots = new Map();
function cleanUpBeneath(key, roots) {
  otherRoots.set(key, roots);
}

process.on('exit', () => {
  if (!onWindows) return;
  for (const key of madeKeys) {
    for (const root of ['HKCU', ...(otherRoots.get(key) ?? [])]) {
      spawnSync('reg', ['delete', `${root}\\${key}`, '/f'], { stdio: 'ignore' });
    }
  }
});

// Windows lists a key's values in the order they were created, as the stand-in
// store does. Wine does not: it keeps them sorted by name, comparing the
// uppercase of each UTF-16 unit. LISTING_ORDER names the order of the registry
// the suites run against, for the messages of the tests that compare listings.
const LISTS_IN_CREATION_ORDER = !underWine;
const LISTING_ORDER = underWine ? "Wine's order, sorted by name" : 'creation order, as Windows lists them';
function inWineOrder(names) {
  const upper = (name) => name.replace(/[\s\S]/g, (unit) => (unit.toUpperCase().length === 1 ? unit.toUpperCase() : unit));
  return [...names].sort((a, b) => (upper(a) < upper(b) ? -1 : upper(a) > upper(b) ? 1 : 0));
}
// names in creation order: in the order getKeyValues lists them here.
const inListingOrder = (names) => (underWine ? inWineOrder(names) : [...names]);
// pairs [name, data] in creation order: the [names, data] getKeyValues answers here.
function listingOf(pairs) {
  const dataOf = new Map(pairs);
  const names = inListingOrder(pairs.map(([name]) => name));
  return [names, names.map((name) => dataOf.get(name))];
}

module.exports = {
  onWindows, underWine, STANDIN_ONLY, COMMAND_ONLY, POSIX_BUILD_ONLY, testKey, deleteAtExit, cleanUpBeneath, listingOf, inListingOrder,
  LISTS_IN_CREATION_ORDER, LISTING_ORDER,
};
