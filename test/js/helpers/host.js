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

// Windows lists a key's values in the order they were created. Wine 8 differs:
// it keeps them sorted by name, comparing the uppercase of each UTF-16 unit.
// pairs: [name, data] in creation order; gives the [names, data] getKeyValues answers.
function listingOf(pairs) {
  const upper = (name) => name.replace(/[\s\S]/g, (unit) => (unit.toUpperCase().length === 1 ? unit.toUpperCase() : unit));
  const ordered = underWine
    ? [...pairs].sort(([a], [b]) => (upper(a) < upper(b) ? -1 : upper(a) > upper(b) ? 1 : 0))
    : pairs;
  return [ordered.map(([name]) => name), ordered.map(([, data]) => data)];
}

module.exports = { onWindows, underWine, STANDIN_ONLY, COMMAND_ONLY, POSIX_BUILD_ONLY, testKey, cleanUpBeneath, listingOf };
