'use strict';
// Every function once, in the host at hand: `node -e EXERCISE ENTRY KEY`
// loads the package at ENTRY and works on KEY, a key beneath
// HKEY_CURRENT_USER, and prints { host: the host's file name, loaded: the
// addon file that loaded, results }, which EXERCISED are for a host that works.
const EXERCISE = `
  const path = require('node:path');
  const [entry, key] = process.argv.slice(1);
  const r = require(entry);
  const { loadedFile } = require(path.join(path.dirname(require.resolve(entry)), 'built.js'));
  process.stdout.write(JSON.stringify({
    host: path.basename(process.execPath),
    loaded: loadedFile(),
    results: [
      r.setString(key, 's', 'text'), r.getString(key, 's', 'd'),
      r.setUInt32(key, 'n', -2), r.getUInt32(key, 'n', 0),
      r.setBinaryValue(key, 'b', 'bytes'), r.getKeyValues(key.slice('HKEY_CURRENT_USER\\\\'.length))[0].length,
      r.deleteKey(key, 'n'), r.getRegistryKeyName('abc'),
    ],
  }));
`;

const EXERCISED = [true, 'text', true, -2, true, 3, true, 'abc_h193409669'];

module.exports = { EXERCISE, EXERCISED };
