#!/usr/bin/env node
// The compiler and linker flags for SQLite: pkg-config's where it knows sqlite3,
// else the system's own library, as macOS has it without pkg-config. binding.gyp
// runs this with --cflags or --libs; the build's prerequisite check uses the same.
'use strict';
const { spawnSync } = require('node:child_process');

function pkgConfig(option) {
  const result = spawnSync('pkg-config', [option, 'sqlite3'], { encoding: 'utf8' });
  return result.status === 0 ? result.stdout.trim() : undefined;
}

function sqliteFlags() {
  const libs = pkgConfig('--libs');
  if (libs === undefined) return { cflags: '', libs: '-lsqlite3' };
  return { cflags: pkgConfig('--cflags') ?? '', libs };
}

if (require.main === module) {
  const option = process.argv[2];
  if (process.argv.length !== 3 || (option !== '--cflags' && option !== '--libs')) {
    console.error('usage: node scripts/build/sqlite-flags.js --cflags | --libs');
    process.exit(2);
  }
  const flags = sqliteFlags();
  console.log(option === '--cflags' ? flags.cflags : flags.libs);
}

module.exports = { sqliteFlags };
