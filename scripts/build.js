#!/usr/bin/env node
// Builds the addon with node-gyp against the headers of the Node.js that runs
// this script when they are installed beside it (as Debian's nodejs package does),
// so that no header download is needed; otherwise node-gyp finds its own. First
// checks what the build needs from the system; `--check` does only that.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { missingPrerequisites, prerequisiteReport } = require('./prerequisites');

// On Windows node-gyp finds MSVC and says what is missing itself, and the
// addon needs no SQLite there.
if (process.platform !== 'win32') {
  const report = prerequisiteReport(missingPrerequisites());
  if (report !== undefined) {
    console.error(report);
    process.exit(1);
  }
}
if (process.argv.includes('--check')) process.exit(0);

const prefix = path.resolve(path.dirname(process.execPath), '..');
const args = ['rebuild'];
if (fs.existsSync(path.join(prefix, 'include', 'node', 'node.h'))) args.push(`--nodedir=${prefix}`);
if (process.env.HIVEKIT_DEBUG_BUILD) args.push('--debug');

// npm names its bundled node-gyp for the scripts it runs; outside npm, look for
// that same copy beside this Node.js before falling back to one on PATH.
function bundledNodeGyp() {
  const candidates = [
    process.env.npm_config_node_gyp,
    path.join(prefix, 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
  ];
  return candidates.find((candidate) => candidate && fs.existsSync(candidate));
}

const nodeGyp = bundledNodeGyp();
const command = nodeGyp ? process.execPath : 'node-gyp';
const commandArgs = nodeGyp ? [nodeGyp, ...args] : args;
const result = spawnSync(command, commandArgs, {
  cwd: path.resolve(__dirname, '..'),
  stdio: 'inherit',
  shell: !nodeGyp && process.platform === 'win32',
});
if (result.error) {
  console.error(`hivekit: could not run node-gyp: ${result.error.message}`);
  process.exit(1);
}
process.exit(result.status ?? 1);
