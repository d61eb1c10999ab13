#!/usr/bin/env node
'use strict';
// npm run prebuilds: the addons and the command that the package ships ready
// (not "prebuild", which npm would run before every `npm run build`)
// built, in prebuilds/ as prebuildify lays it out:
//   linux-x64/registry.abi<N>.glibc.node  for each pinned Node.js line (glibc)
//   linux-x64/hivekit                     the command, one for every line
//   win32-x64/registry.abi<N>.node        for each line's node.exe
// The Linux files are built against a Debian 11 sysroot with SQLite's
// amalgamation compiled in (linux.js), the Windows ones by the clang build for
// the MSVC ABI (scripts/windows-addon/build.js, with its import checks). Where
// that toolchain is missing the Windows files are left out, with one line
// saying why. Every Linux file is checked before the build counts as done.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildJobs } = require('../jobs');
const LINES = require('../node-lines/lines');
const { ROOT } = require('../gyp-files');
const { buildLinux } = require('./linux');
const { linuxFaults } = require('./checks');

const OUT = path.join(ROOT, 'prebuilds');
const WORK = path.join(ROOT, 'build-prebuild');

const fetched = (script) =>
  execFileSync('bash', [path.join(__dirname, script)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();

function windowsPrebuilds() {
  const windowsBuild = path.join(ROOT, 'scripts', 'windows-addon', 'build.js');
  const missing = execFileSync(process.execPath, [windowsBuild, '--missing'], { encoding: 'utf8' }).trim();
  if (missing) {
    console.log(`Prebuilds for win32-x64: skipped: ${missing}`);
    return [];
  }
  execFileSync(process.execPath, [windowsBuild], { stdio: 'inherit' });
  const { OUT: built } = require('../windows-addon/build');
  const { headersFor, moduleVersion } = require('../node-lines/packages');
  const out = path.join(OUT, 'win32-x64');
  fs.mkdirSync(out, { recursive: true });
  return LINES.map(({ line, version }) => {
    const abi = moduleVersion(headersFor(version));
    const file = path.join(out, `registry.abi${abi}.node`);
    fs.copyFileSync(path.join(built, String(line), 'registry.node'), file);
    return file;
  });
}

async function main() {
  const started = Date.now();
  const sqlite = fetched('sqlite-amalgamation.sh');
  const sysroot = fetched('sysroot.sh');
  fs.rmSync(OUT, { recursive: true, force: true });
  const linux = await buildLinux({ sysroot, sqlite, out: path.join(OUT, 'linux-x64'), work: path.join(WORK, 'linux'), jobs: buildJobs() });
  const faults = [...linux.addons.map(({ file, abi }) => [file, linuxFaults(file, abi)]), [linux.command, linuxFaults(linux.command)]]
    .filter(([, found]) => found.length > 0)
    .map(([file, found]) => `${path.relative(ROOT, file)} ${found.join('; ')}`);
  if (faults.length > 0) throw new Error(faults.join('\n'));
  const windows = windowsPrebuilds();
  const files = [...linux.addons.map(({ file }) => file), linux.command, ...windows].map((file) => path.relative(OUT, file));
  console.log(`Prebuilds: ${files.length} files in ${((Date.now() - started) / 1000).toFixed(1)} s ` +
    `(SQLite ${path.basename(sqlite).replace(/^sqlite-/, '')}): ${files.join(', ')}`);
}

main().catch((error) => {
  console.error(`Prebuilds: FAILED: ${error.message}`);
  process.exit(1);
});
