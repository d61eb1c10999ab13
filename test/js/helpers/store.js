'use strict';
// Gives each test file a fresh, empty store: HIVEKIT_STORE must be set before
// the addon's first registry call in this process.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'hivekit-test-'));
const storeFile = path.join(directory, 'registry.db');
process.env.HIVEKIT_STORE = storeFile;

process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));

module.exports = {
  registry: require('../../..'),
  storeFile,
  directory,
};
