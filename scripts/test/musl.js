#!/usr/bin/env node
'use strict';
// The tree's branches off glibc, compiled: every source of the addon (against
// each pinned line's Node.js headers and NAN), of the stand-in store and of the
// hivekit command, syntax only, with clang for x86_64-linux-musl over musl's
// headers (Debian's musl-dev) and libc++'s, and -Wall -Wextra -Werror, so that
// what only a system without glibc compiles cannot rot unseen. It reaches the
// Linux branches only: the Apple ones need the macOS SDK. Prints one line, or
// the compiler's errors and exits with status 1; skipped, with one line saying
// why, where a tool it needs is missing.
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { cxxStandard } = require('../build/gyp-files');
const { buildJobs, pool } = require('../build/jobs');
const LINES = require('../node-lines/lines');
const { headersFor, moduleVersion } = require('../node-lines/packages');
const { findLinuxToolchain } = require('../prebuild/linux');
const { targetSources, ROOT } = require('../build/windows-addon/sources');

const run = promisify(execFile);
const STAGE = 'musl compile';
const MUSL_HEADERS = '/usr/include/x86_64-linux-musl';
const SQLITE_HEADER = '/usr/include/sqlite3.h';
const ADDON_UNIT = 'src/addon/registry.cc';

function skip(why) {
  console.log(`${STAGE} skipped: ${why}`);
  process.exit(0);
}

async function main() {
  const started = Date.now();
  const tools = findLinuxToolchain();
  if (tools.missing) skip(tools.missing);
  // libc++'s headers, beside the clang that compiles with them.
  const libcxx = path.join(path.dirname(fs.realpathSync(tools.clangxx)), '..', 'include', 'c++', 'v1');
  if (!fs.existsSync(path.join(libcxx, '__config'))) skip(`${libcxx} is missing (apt-get install libc++-14-dev)`);
  if (!fs.existsSync(path.join(MUSL_HEADERS, 'stdio.h'))) skip(`${MUSL_HEADERS} is missing (apt-get install musl-dev)`);
  if (!fs.existsSync(SQLITE_HEADER)) skip(`${SQLITE_HEADER} is missing (apt-get install libsqlite3-dev)`);
  const nan = path.join(ROOT, 'node_modules', 'nan');
  if (!fs.existsSync(path.join(nan, 'nan.h'))) skip(`${nan}/nan.h is missing (run npm ci)`);
  const { stdout: resources } = await run(tools.clangxx, ['-print-resource-dir']);

  // SQLite's header alone, so that no other of the system's (glibc's) headers
  // can be found.
  const includes = path.join(ROOT, 'build-musl', 'include');
  fs.mkdirSync(includes, { recursive: true });
  fs.copyFileSync(SQLITE_HEADER, path.join(includes, 'sqlite3.h'));

  // libc++ before clang's own headers before the C library's, as a musl
  // toolchain orders them; libc++ told it is over musl (its configuration
  // here was made for glibc).
  const ours = ['--target=x86_64-linux-musl', '-nostdinc', '-nostdinc++', '-isystem', libcxx,
    '-isystem', path.join(resources.trim(), 'include'), '-isystem', MUSL_HEADERS, '-isystem', includes,
    '-D_LIBCPP_HAS_MUSL_LIBC', '-D_FILE_OFFSET_BITS=64', '-Wall', '-Wextra', '-Werror', '-fsyntax-only',
    '-fno-rtti', '-Isrc'];
  const addonFlags = [...ours, '-fno-exceptions', '-DBUILDING_NODE_EXTENSION', '-DNODE_GYP_MODULE_NAME=registry'];
  const commandFlags = [...ours, '-std=c++17', `-DHIVEKIT_VERSION="${require(path.join(ROOT, 'package.json')).version}"`];

  // Each source once: the addon's with the addon's flags, the command's own
  // (its tools and .reg files) with the command's, and the addon's unit that
  // holds the Node.js headers once for each line.
  const addonSources = targetSources('registry', 'linux');
  const commandSources = targetSources('hivekit', 'linux').filter((source) => !addonSources.includes(source));
  const units = [
    ...addonSources.filter((source) => source !== ADDON_UNIT).map((source) => [source, ['-std=c++17', ...addonFlags]]),
    ...commandSources.map((source) => [source, commandFlags]),
    ...LINES.map(({ version }) => {
      const headers = headersFor(version);
      // libc++ 14 has no <source_location>, which the Node.js 26 headers include.
      return [ADDON_UNIT, [`-std=${cxxStandard(moduleVersion(headers))}`, ...addonFlags, '-Wno-unused-parameter',
        '-isystem', headers, '-isystem', nan, '-idirafter', path.join(ROOT, 'src/addon/windows-cross-shims/cxx')]];
    }),
  ];
  const failures = [];
  await pool(units.map(([source, flags]) => async () => {
    try {
      await run(tools.clangxx, [...flags, source], { cwd: ROOT, maxBuffer: 16 << 20 });
    } catch (error) {
      failures.push(`${source}:\n${error.stderr || error.message}`);
    }
  }), buildJobs());
  if (failures.length > 0) {
    console.log(`${STAGE}: FAILED:\n${failures.join('\n')}`);
    process.exit(1);
  }
  const musl = (await run('dpkg-query', ['-W', '-f=${Version}', 'musl-dev']).catch(() => ({ stdout: '?' }))).stdout;
  console.log(`${STAGE}: ${units.length} units (the addon's for Node.js ${LINES.map(({ line }) => line).join(', ')}, ` +
    `the stand-in store, the command) compile with -Werror against musl ${musl} and libc++; ` +
    `${((Date.now() - started) / 1000).toFixed(1)} s`);
}

main().catch((error) => {
  console.log(`${STAGE}: FAILED: ${error.message}`);
  process.exit(1);
});
