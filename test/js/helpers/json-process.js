'use strict';
// Runs a command in a process of its own and takes what it prints to standard
// output as JSON: the way the tests hear back from the processes they start.
const { spawn } = require('node:child_process');

// Resolves with the parsed output of a process that exits with 0; rejects, with
// its standard error, when it cannot start, fails or is killed (by a timeout in
// options too).
function runForJson(label, command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (code !== 0) {
        reject(new Error(`${label} ended with ${signal ?? code}: ${err}`));
        return;
      }
      try {
        resolve(JSON.parse(out));
      } catch {
        reject(new Error(`${label} printed no JSON: ${out.slice(0, 200)} ${err}`));
      }
    });
  });
}

module.exports = { runForJson };
