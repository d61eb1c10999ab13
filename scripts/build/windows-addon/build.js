#!/usr/bin/env node
'use strict';
// Builds the Windows addon here, without Windows or MSVC: for each line of
// scripts/node-lines/lines.js, build-win-addon/<line>/registry.node, compiled
// with clang for the MSVC ABI and linked with lld-link against an import library
// made from that line's node.exe. `--arch ia32` or `--arch arm64` builds for
// that architecture instead (architectures.js), for the lines npm has a node.exe
// of, into build-win-addon-<arch>/<line>/; `--out DIR` into DIR/<line>/
// instead (the prebuilds' own, beside a test stage that builds the same lines
// into build-win-addon/ at once); or, with `--target <version>
// [--dist-url <url>] [--runtime electron]`, for that version of a runtime (an
// Electron application's), with its header server's headers and node.lib
// (target.js). `--missing` prints why it cannot be built here, or nothing.
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { cxxStandard } = require('../gyp-files');
const { buildJobs, pool } = require('../jobs');
const { declaredBy } = require('../node-headers');
const { windowsAddonSources, ROOT } = require('./sources');
const { findToolchain, compileFlags, runtimeSources, windowsLibraries } = require('./toolchain');
const { windowsFaults } = require('./checks');
const { architecture, linesOf } = require('./architectures');

const outFor = (arch) => path.join(ROOT, arch === 'x64' ? 'build-win-addon' : `build-win-addon-${arch}`);
const OUT = outFor('x64');
const ADDON_UNIT = 'src/addon/registry.cc';
// V8 build options that change the layout the headers' inline code assumes;
// node-gyp would turn each into a define. None is set in the pinned lines.
const LAYOUT_OPTIONS = ['v8_enable_pointer_compression', 'v8_enable_31bit_smis_on_64bit_arch',
  'v8_enable_sandbox', 'v8_enable_map_packing', 'v8_enable_direct_local'];

const run = promisify(execFile);

async function compile(toolchain, flags, source, object) {
  try {
    await run(toolchain.clang, [...flags, '-c', source, '-o', object], { cwd: ROOT, maxBuffer: 16 << 20 });
  } catch (error) {
    throw new Error(`compiling ${source} failed:\n${error.stderr || error.message}`);
  }
}

const objectName = (source) => `${path.relative(ROOT, source).replace(/[\\/]/g, '_')}.obj`;

function checkHeaders(headers, name) {
  const text = fs.readFileSync(path.join(headers, 'config.gypi'), 'utf8');
  const { variables } = JSON.parse(text.replace(/^\s*#.*$/gm, '').replace(/'/g, '"'));
  const set = LAYOUT_OPTIONS.filter((option) => Number(variables[option] ?? 0) !== 0);
  if (set.length > 0) throw new Error(`${name} is built with ${set.join(', ')}, which this build does not define`);
  return declaredBy(path.resolve(headers, '..', '..')).abi;
}

// node.lib: the import library of the exports of node.exe itself, or with no
// exe, of just what the addon's unit `object` imports from the host, for a
// header server that offers no node.lib: the delay-load hook binds each to the
// running executable all the same.
function importLibrary(toolchain, exe, dir, object) {
  const definitions = path.join(dir, 'node.def');
  fs.writeFileSync(definitions, exe
    ? execFileSync(toolchain.gendef, ['-', exe], { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20 })
    : `LIBRARY node.exe\nEXPORTS\n${hostImportsOf(toolchain, object).join('\n')}\n`);
  const library = path.join(dir, 'node.lib');
  execFileSync(toolchain.dlltool, ['-m', toolchain.architecture.dlltoolMachine, '-d', definitions, '-l', library,
    '-D', 'node.exe']);
  return library;
}

// What an object imports from the host: the names it references as
// __imp_<name> that the host's headers declare, V8's and Node.js's (C++ names
// in the v8, node and cppgc namespaces, and Node-API's, libuv's and node's C
// functions); msvcrt's, imported as well, come from Wine's msvcrt.
function hostImportsOf(toolchain, object) {
  const symbols = execFileSync(toolchain.readobj, ['--symbols', object], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const imports = symbols.matchAll(/^\s*Name: __imp_(\S+)\n\s*Value: 0\n\s*Section: IMAGE_SYM_UNDEFINED\b/gm);
  const fromHost = (name) => /@(?:v8|node|cppgc)@@/.test(name) || /^(?:napi|node|uv)_/.test(name);
  return [...new Set([...imports].map((match) => match[1]).filter(fromHost))];
}

// The addon's imports and exports must be what Windows gives it and what the
// host looks for, and nothing else (checks.js); `host` is the node.exe it is
// linked against, whose exports must hold every function it delay-loads.
function checkBinary(toolchain, addon, abi, host) {
  const faults = windowsFaults(toolchain, addon, abi, host);
  if (faults.length > 0) throw new Error(`${addon} ${faults.join('; ')}`);
}

// The pinned lines of arch that npm has a node.exe of, each with its folder
// in out, node.exe and headers.
function pinnedLines(arch, out = outFor(arch)) {
  const { nodeForWindows } = require('../../node-lines/packages');
  const { nodePackage } = architecture(arch);
  return linesOf(architecture(arch)).map((line) => ({ ...line, dir: path.join(out, String(line.line)),
    ...nodeForWindows(line.version, nodePackage) }));
}

// Builds the addon for arch for each of `lines` in `out`: { version, name
// (Node.js <version> by default), dir, headers (an include/node folder), and
// exe, the node.exe to make the import library of, or library, the import
// library, or neither, for one of the addon's own imports; output, the addon's
// path, dir/registry.node by default }. Resolves to the lines, each with its
// module version (abi) and output.
async function build(arch = 'x64', lines = undefined, out = outFor(arch)) {
  const toolchain = findToolchain(arch);
  if (toolchain.missing) throw new Error(toolchain.missing);
  lines ??= pinnedLines(arch, out);
  const { machine, linkFlags } = toolchain.architecture;
  // Beside the package in a clone, or beside the application's packages.
  const nan = path.dirname(require.resolve('nan/package.json', { paths: [ROOT] }));
  if (!fs.existsSync(path.join(nan, 'nan.h'))) throw new Error(`${nan}/nan.h is missing (run npm ci)`);
  const jobs = buildJobs();
  const flags = compileFlags(toolchain);

  // Everything but the addon's own unit is the same for every line.
  const shared = path.join(out, 'obj');
  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(shared, { recursive: true });
  const sharedSources = [...windowsAddonSources().filter((s) => s !== ADDON_UNIT), ...runtimeSources(toolchain)];
  const sharedObjects = sharedSources.map((source) => path.join(shared, objectName(source)));

  const tasks = sharedSources.map((source, i) => () => compile(toolchain, ['-std=c++17', ...flags], source, sharedObjects[i]));
  for (const line of lines) {
    fs.mkdirSync(line.dir, { recursive: true });
    line.abi = checkHeaders(line.headers, line.name ?? `Node.js ${line.version}`);
    if (line.exe) line.library = importLibrary(toolchain, line.exe, line.dir);
    // NAN's module macro leaves the host's module and context parameters unused.
    const addonFlags = [`-std=${cxxStandard(line.abi)}`, ...flags, '-Wno-unused-parameter',
      '-isystem', line.headers, '-isystem', nan];
    tasks.push(() => compile(toolchain, addonFlags, ADDON_UNIT, path.join(line.dir, 'registry.obj')));
  }
  await pool(tasks, jobs);

  const libraries = windowsLibraries(toolchain, shared);
  for (const line of lines) {
    const addon = line.output ?? path.join(line.dir, 'registry.node');
    line.library ??= importLibrary(toolchain, undefined, line.dir, path.join(line.dir, 'registry.obj'));
    fs.mkdirSync(path.dirname(addon), { recursive: true });
    execFileSync(toolchain.lldLink, ['/nologo', '/dll', `/machine:${machine}`, ...linkFlags, '/nodefaultlib', '/opt:ref',
      '/delayload:node.exe', `/out:${addon}`, `/implib:${path.join(line.dir, 'registry.lib')}`,
      path.join(line.dir, 'registry.obj'), ...sharedObjects, line.library, ...libraries]);
    checkBinary(toolchain, addon, line.abi, line.exe);
    line.output = addon;
  }
  return lines;
}

async function buildLines(arch, out = outFor(arch)) {
  const started = Date.now();
  const lines = await build(arch, undefined, out);
  const versions = lines.map((line) => line.version).join(', ');
  console.log(`Windows addon (${arch}): built for node.exe ${versions} in ${((Date.now() - started) / 1000).toFixed(1)} s ` +
    `(${path.relative(ROOT, out)}/<line>/registry.node)`);
}

// Set before the main block, which target.js, requiring this file, runs in.
module.exports = { build, checkBinary, importLibrary, OUT, outFor };

// The value of `--NAME VALUE` among the arguments, or undefined.
function argument(args, name) {
  const at = args.indexOf(`--${name}`);
  return at === -1 ? undefined : args[at + 1];
}

if (require.main === module) {
  const arch = argument(process.argv, 'arch') ?? 'x64';
  const out = argument(process.argv, 'out');
  if (process.argv.includes('--missing')) {
    const { missing } = findToolchain(arch);
    if (missing) console.log(missing);
  } else {
    const forTarget = process.argv.some((arg) => arg === '--target' || arg.startsWith('--target='));
    const building = forTarget ? require('./target').buildForTarget(process.argv.slice(2))
      : buildLines(arch, out && path.resolve(out));
    building.catch((error) => {
      console.error(`Windows addon: FAILED: ${error.message}`);
      process.exit(1);
    });
  }
}
