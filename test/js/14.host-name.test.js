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
const { EXERCISE, EXERCISED } = require('./helpers/host-exercise');
// Names this file's own store, which the host's child inherits off Windows.
require('./helpers/store');

const ENTRY = require.resolve('../..');
const KEY = `HKEY_CURRENT_USER\\${testKey('host-name')}`;

test('the addon loads and works in a copy of the host under another name', () => {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-host-'));
  try {
    const host = path.join(directory, `hivekit-test-app${path.extname(process.execPath)}`);
    fs.copyFileSync(process.execPath, host);
    // Run from the copy's folder, where no node.exe is to be found either.
    const printed = JSON.parse(execFileSync(host, ['-e', EXERCISE, ENTRY, KEY], { cwd: directory, encoding: 'utf8' }));
    assert.deepEqual([printed.host, ...printed.results], [path.basename(host), ...EXERCISED]);
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
});
