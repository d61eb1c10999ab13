'use strict';
// The addon loads in a host executable of any name, as in an application that
// embeds Node.js (Electron's host is electron.exe, or the application's own).
// On Windows this rests on the addon binding its imports of the Node.js API to
// the running executable rather than to a file named node.exe.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { testKey } = require('./helpers/host');
// Names this file's own store, which the host's child inherits off Windows.
require('./helpers/store');

const ENTRY = require.resolve('../..');
const KEY = `HKEY_CURRENT_USER\\${testKey('host-name')}`;

// Every function once, in the host at hand; prints the host's file name and the results.
const EXERCISE = `
  const path = require('node:path');
  const r = require(process.argv[1]);
  const key = process.argv[2];
  process.stdout.write(JSON.stringify([
    path.basename(process.execPath),
    r.setString(key, 's', 'text'), r.getString(key, 's', 'd'),
    r.setUInt32(key, 'n', -2), r.getUInt32(key, 'n', 0),
    r.setBinaryValue(key, 'b', 'bytes'), r.getKeyValues(key.slice('HKEY_CURRENT_USER\\\\'.length))[0].length,
    r.deleteKey(key, 'n'), r.getRegistryKeyName('abc'),
  ]));
`;

test('the addon loads and works in a copy of the host under another name', () => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-host-'));
  try {
    const host = path.join(directory, `hivekit-test-app${path.extname(process.execPath)}`);
    fs.copyFileSync(process.execPath, host);
    // Run from the copy's folder, where no node.exe is to be found either.
    const printed = execFileSync(host, ['-e', EXERCISE, ENTRY, KEY], { cwd: directory, encoding: 'utf8' });
    assert.deepEqual(JSON.parse(printed),
      [path.basename(host), true, 'text', true, -2, true, 3, true, 'abc_h193409669']);
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
});
