#!/usr/bin/env node
'use strict';
// npm run prebuilds: the addons and the command that the package ships ready
// (not "prebuild", which npm would run before every `npm run build`)
// built, in prebuilds/ as prebuildify lays it out:
//   linux-<arch>/registry.abi<N>.glibc.node  for each pinned Node.js line (glibc)
//   linux-<arch>/hivekit                     the command, one for every line
//   win32-x64/registry.abi<N>.node           for each line's node.exe
//   win32-ia32/registry.abi127.node          for the one node.exe npm has for ia32
// where <arch> is x64 or arm64 (linux-arches.js). The Linux files are built
// against a Debian 11 sysroot of their architecture with SQLite's
// amalgamation compiled in (linux.js), the Windows ones by the clang build for
// the MSVC ABI (scripts/build/windows-addon/build.js, with its binary checks), for
// each architecture of scripts/build/windows-addon/architectures.js; one the package
// does not ship yet (arm64) is built and checked, and not packed. Where that
// toolchain is missing the Windows files are left out, with one line saying
// why. Every Linux file is checked before the build counts as done.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildJobs } = require('../build/jobs');
const { ROOT } = require('../build/gyp-files');
const { buildLinux } = require('./linux');
const { linuxFaults } = require('./checks');
const LINUX_ARCHES = require('./linux-arches');

const OUT = path.join(ROOT, 'prebuilds');
const WORK = path.join(ROOT, 'build-prebuild');

const fetched = (script, ...args) =>
  execFileSync('bash', [path.join(__dirname, script), ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();

// One architecture's Linux files, built and checked; the files, and the
// seconds the build took.
async function linuxPrebuilds(arch, sqlite) {
  const started = Date.now();
  const sysroot = fetched('sysroot.sh', LINUX_ARCHES[arch].debian);
  const linux = await buildLinux({
    arch, sysroot, sqlite, out: path.join(OUT, `linux-${arch}`), work: path.join(WORK, `linux-${arch}`), jobs: buildJobs(),
  });
  const faults = [...linux.addons.map(({ file, abi }) => [file, linuxFaults(file, abi, arch)]), [linux.command, linuxFaults(linux.command, undefined, arch)]]
    .filter(([, found]) => found.length > 0)
    .map(([file, found]) => `${path.relative(ROOT, file)} ${found.join('; ')}`);
  if (faults.length > 0) throw new Error(faults.join('\n'));
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`Prebuilds for linux-${arch}: built in ${seconds} s`);
  return [...linux.addons.map(({ file }) => file), linux.command];
}

// Each architecture's Windows files, built in a folder of their own: not in
// build-win-addon/, where the Windows JS suites' stage builds the same lines,
// maybe at the same time.
function windowsPrebuilds() {
  const windowsBuild = path.join(ROOT, 'scripts', 'build', 'windows-addon', 'build.js');
  const { ARCHITECTURES, windowsHosts } = require('../build/windows-addon/architectures');
  const files = [];
  for (const [arch, { shipped }] of Object.entries(ARCHITECTURES)) {
    const missing = execFileSync(process.execPath, [windowsBuild, '--missing', '--arch', arch], { encoding: 'utf8' }).trim();
    if (missing) {
      console.log(`Prebuilds for win32-${arch}: skipped: ${missing}`);
      continue;
    }
    const work = path.join(WORK, `win32-${arch}`);
    execFileSync(process.execPath, [windowsBuild, '--arch', arch, '--out', work], { stdio: 'inherit' });
    const built = windowsHosts(arch).map(({ line, abi }) => ({ abi, file: path.join(work, String(line), 'registry.node') }));
    if (!shipped) {
      unshippedAudit(arch, built);
      continue;
    }
    const out = path.join(OUT, `win32-${arch}`);
    fs.mkdirSync(out, { recursive: true });
    for (const { abi, file } of built) {
      files.push(path.join(out, `registry.abi${abi}.node`));
      fs.copyFileSync(file, files.at(-1));
    }
  }
  return files;
}

// An architecture built but not yet run anywhere must at least import what
// the x64 addon of the same ABI imports, function for function (its build has
// checked the rest: machine type, hardening, exports, the DLL of each import,
// the host's exports).
function unshippedAudit(arch, built) {
  const { findToolchain } = require('../build/windows-addon/toolchain');
  const { importsOf } = require('../build/windows-addon/checks');
  const toolchain = findToolchain(arch);
  const x64 = path.join(OUT, 'win32-x64');
  const listed = (file) => importsOf(toolchain, file).map(({ dll, symbol }) => `${dll}!${symbol}`).sort().join('\n');
  for (const { abi, file } of built) {
    const reference = path.join(x64, `registry.abi${abi}.node`);
    if (fs.existsSync(reference) && listed(file) !== listed(reference)) {
      throw new Error(`${path.relative(ROOT, file)} imports other functions than ${path.relative(ROOT, reference)}`);
    }
  }
  console.log(`Prebuilds for win32-${arch}: built and checked for ABI ${built.map(({ abi }) => abi).join(', ')}, ` +
    `importing what win32-x64 imports; not packed until it has run on Windows for ${arch}`);
}

async function main() {
  const started = Date.now();
  const sqlite = fetched('sqlite-amalgamation.sh');
  fs.rmSync(OUT, { recursive: true, force: true });
  // The architectures at once: each waits mostly on its one compile of SQLite.
  const linux = (await Promise.all(Object.keys(LINUX_ARCHES).map((arch) => linuxPrebuilds(arch, sqlite)))).flat();
  const windows = windowsPrebuilds();
  const files = [...linux, ...windows].map((file) => path.relative(OUT, file));
  console.log(`Prebuilds: ${files.length} files in ${((Date.now() - started) / 1000).toFixed(1)} s ` +
    `(SQLite ${path.basename(sqlite).replace(/^sqlite-/, '')}): ${files.join(', ')}`);
}

main().catch((error) => {
  console.error(`Prebuilds: FAILED: ${error.message}`);
  process.exit(1);
});
