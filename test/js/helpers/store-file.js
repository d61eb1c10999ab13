'use strict';
// Looks at a store file from outside the addon: its integrity by SQLite's own
// check (the sqlite3 shell), its bytes by hash, and runs of the load roles.
const { execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const ROLES = path.join(__dirname, 'load-roles.js');

// "ok" for an undamaged database, else SQLite's list of faults.
function integrityCheck(file) {
  return execFileSync('sqlite3', [file, 'PRAGMA integrity_check;'], { encoding: 'utf8' }).trim();
}

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Runs a load role in a process of its own; resolves with its summary.
function runRole(role, args, env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [ROLES, role, JSON.stringify(args)], {
      env, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (code === 0) resolve(JSON.parse(out));
      else reject(new Error(`${role} ended with ${signal ?? code}: ${err}`));
    });
  });
}

module.exports = { integrityCheck, digest, runRole, ROLES };
