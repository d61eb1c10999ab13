'use strict';
// The Linux prebuilds of one architecture (linux-arches.js): the addon for each
// pinned Node.js line and the hivekit command, compiled with clang against that
// architecture's Debian 11 sysroot (sysroot.sh), so that they run on glibc 2.28
// and later, with the C++ runtime
// and SQLite's amalgamation (sqlite-amalgamation.sh) linked in: they need
// nothing beyond libc, libm, libpthread, libdl and the loader.
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { cxxStandard } = require('../build/gyp-files');
const { pool } = require('../build/jobs');
const LINES = require('../node-lines/lines');
const { headersFor, moduleVersion } = require('../node-lines/packages');
const { targetSources, ROOT } = require('../build/windows-addon/sources');
const LINUX_ARCHES = require('./linux-arches');

const run = promisify(execFile);

// What SQLite is compiled with: what the store relies on (a thread-safe
// library, sub-second busy waits through usleep, URIs for its read-only
// opening) and what the system provides, as SQLite's configure would find it.
const SQLITE_DEFINES = ['SQLITE_THREADSAFE=1', 'SQLITE_USE_URI=1', 'SQLITE_OMIT_LOAD_EXTENSION=1',
  'HAVE_USLEEP=1', 'HAVE_FDATASYNC=1', 'HAVE_LOCALTIME_R=1', 'HAVE_GMTIME_R=1', 'HAVE_STRCHRNUL=1',
  'HAVE_MALLOC_USABLE_SIZE=1', 'HAVE_ISNAN=1'];

const TOOLS = {
  clang: ['clang-14', 'clang'],
  clangxx: ['clang++-14', 'clang++'],
  lld: ['ld.lld-14', 'ld.lld'],
  ar: ['llvm-ar-14', 'llvm-ar'],
};

function onPath(name) {
  return (process.env.PATH || '').split(path.delimiter).map((dir) => path.join(dir, name)).find((candidate) => {
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// The tools, or { missing } naming the one that is not installed.
function findLinuxToolchain() {
  const tools = {};
  for (const [key, names] of Object.entries(TOOLS)) {
    tools[key] = names.map(onPath).find(Boolean);
    if (!tools[key]) return { missing: `${names.at(-1)} is not installed (apt-get install clang-14 lld-14 llvm-14)` };
  }
  return tools;
}

async function compile(compiler, flags, source, object) {
  try {
    await run(compiler, [...flags, '-c', source, '-o', object], { cwd: ROOT, maxBuffer: 16 << 20 });
  } catch (error) {
    throw new Error(`compiling ${source} failed:\n${error.stderr || error.message}`);
  }
}

async function link(compiler, args) {
  try {
    await run(compiler, args, { cwd: ROOT, maxBuffer: 16 << 20 });
  } catch (error) {
    throw new Error(`linking ${args.at(args.indexOf('-o') + 1)} failed:\n${error.stderr || error.message}`);
  }
}

const objectName = (source, variant) => `${variant}_${path.relative(ROOT, source).replace(/[\\/]/g, '_')}.o`;

// Builds for `arch` (x64, arm64) into `out` (registry.abi<N>.glibc.node for
// each line, and hivekit), with the intermediate files in `work`. Returns the
// files made.
async function buildLinux({ arch = 'x64', sysroot, sqlite, out, work, jobs }) {
  const tools = findLinuxToolchain();
  if (tools.missing) throw new Error(tools.missing);
  const nan = path.join(ROOT, 'node_modules', 'nan');
  if (!fs.existsSync(path.join(nan, 'nan.h'))) throw new Error(`${nan}/nan.h is missing (run npm ci)`);
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  fs.mkdirSync(out, { recursive: true });

  const { target: triple, flags: archFlags } = LINUX_ARCHES[arch];
  const target = [`--target=${triple}`, `--sysroot=${sysroot}`, ...archFlags, '-pthread', '-fPIC'];
  // A section per function and datum, so that the link drops what nothing
  // calls (most of SQLite's SQL functions and virtual tables).
  const common = [...target, '-O3', '-fno-omit-frame-pointer', '-fvisibility=hidden',
    '-ffunction-sections', '-fdata-sections', '-D_FILE_OFFSET_BITS=64', '-D_LARGEFILE_SOURCE', '-D__STDC_FORMAT_MACROS'];
  // Ours as binding.gyp compiles it, a warning an error; SQLite's own header
  // from the amalgamation, not the system's.
  const ours = [...common, '-Wall', '-Wextra', '-Werror', '-fvisibility-inlines-hidden', '-fno-rtti',
    '-D_GLIBCXX_USE_CXX11_ABI=1', '-Isrc', '-isystem', sqlite];
  const addonFlags = [...ours, '-fno-exceptions', '-DBUILDING_NODE_EXTENSION', '-DNODE_GYP_MODULE_NAME=registry'];
  const commandFlags = [...ours, '-std=c++17',
    `-DHIVEKIT_VERSION="${require(path.join(ROOT, 'package.json')).version}"`];

  const tasks = [];
  const library = path.join(work, 'libsqlite3.a');
  const sqliteObject = path.join(work, 'sqlite3.o');
  tasks.push(async () => {
    await compile(tools.clang, [...common, ...SQLITE_DEFINES.map((d) => `-D${d}`)], path.join(sqlite, 'sqlite3.c'), sqliteObject);
    await run(tools.ar, ['rcs', library, sqliteObject]);
  });

  // The addon's units other than registry.cc hold no Node.js header: compiled
  // once for every line.
  const ADDON_UNIT = 'src/addon/registry.cc';
  const shared = targetSources('registry', 'linux').filter((source) => source !== ADDON_UNIT);
  const sharedObjects = shared.map((source) => path.join(work, objectName(source, 'addon')));
  shared.forEach((source, i) => tasks.push(() => compile(tools.clangxx, ['-std=c++17', ...addonFlags], source, sharedObjects[i])));

  const commandSources = targetSources('hivekit', 'linux');
  const commandObjects = commandSources.map((source) => path.join(work, objectName(source, 'command')));
  commandSources.forEach((source, i) => tasks.push(() => compile(tools.clangxx, commandFlags, source, commandObjects[i])));

  // libstdc++ 10 has no <source_location>, which the Node.js 26 headers
  // include: the Windows build's stand-in for libc++ 14 serves it too.
  const shims = path.join(work, 'cxx-shims');
  fs.mkdirSync(shims);
  fs.copyFileSync(path.join(ROOT, 'src/addon/windows-cross-shims/cxx/source_location'), path.join(shims, 'source_location'));
  const lines = LINES.map((line) => {
    const headers = headersFor(line.version, arch);
    const abi = moduleVersion(headers);
    const object = path.join(work, `registry.abi${abi}.o`);
    const flags = [`-std=${cxxStandard(abi)}`, ...addonFlags, '-Wno-unused-parameter',
      '-DUSING_V8_SHARED=1', '-DUSING_UV_SHARED=1', '-DV8_DEPRECATION_WARNINGS=1',
      '-isystem', headers, '-isystem', nan, '-idirafter', shims];
    tasks.push(() => compile(tools.clangxx, flags, ADDON_UNIT, object));
    return { ...line, abi, object, file: path.join(out, `registry.abi${abi}.glibc.node`) };
  });
  await pool(tasks, jobs);

  // Stripped of the static symbol table: only the dynamic one, which holds the
  // registration, is looked at when the file loads.
  const linkFlags = [...target, `-fuse-ld=${tools.lld}`, '-static-libstdc++', '-static-libgcc', '-Wl,--as-needed',
    '-Wl,-O1', '-Wl,--gc-sections', '-s'];
  const links = lines.map((line) => () => link(tools.clangxx, [...linkFlags, '-shared',
    `-Wl,--version-script=${path.join(ROOT, 'src/addon/registry.map')}`, '-o', line.file,
    line.object, ...sharedObjects, library]));
  const command = path.join(out, 'hivekit');
  links.push(() => link(tools.clangxx, [...linkFlags, '-o', command, ...commandObjects, library]));
  await pool(links, jobs);
  return { addons: lines.map(({ line, version, abi, file }) => ({ line, version, abi, file })), command };
}

module.exports = { buildLinux, findLinuxToolchain };
