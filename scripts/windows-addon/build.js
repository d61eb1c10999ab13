#!/usr/bin/env node
'use strict';
// Builds the Windows addon here, without Windows or MSVC: for each line of
// scripts/node-lines/lines.js, build-win-addon/<line>/registry.node, compiled
// with clang for the MSVC ABI and linked with lld-link against an import library
// made from that line's node.exe. `--arch ia32` or `--arch arm64` builds for
// that architecture instead (architectures.js), for the lines npm has a node.exe
// of, into build-win-addon-<arch>/<line>/. `--missing` prints why it cannot be
// built here, or nothing.
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { cxxStandard } = require('../gyp-files');
const { buildJobs, pool } = require('../jobs');
const { moduleVersion, nodeForWindows } = require('../node-lines/packages');
const { windowsAddonSources, ROOT } = require('./sources');
const { findToolchain, compileFlags, runtimeSources, windowsLibraries } = require('./toolchain');
const { windowsFaults } = require('./checks');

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

function checkHeaders(headers, version) {
  const text = fs.readFileSync(path.join(headers, 'config.gypi'), 'utf8');
  const { variables } = JSON.parse(text.replace(/^\s*#.*$/gm, '').replace(/'/g, '"'));
  const set = LAYOUT_OPTIONS.filter((option) => Number(variables[option] ?? 0) !== 0);
  if (set.length > 0) throw new Error(`Node.js ${version} is built with ${set.join(', ')}, which this build does not define`);
  return moduleVersion(headers);
}

// node.lib: the import library of the exports of node.exe itself.
function importLibrary(toolchain, exe, dir) {
  const definitions = path.join(dir, 'node.def');
  fs.writeFileSync(definitions, execFileSync(toolchain.gendef, ['-', exe], { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20 }));
  const library = path.join(dir, 'node.lib');
  execFileSync(toolchain.dlltool, ['-m', toolchain.architecture.dlltoolMachine, '-d', definitions, '-l', library,
    '-D', 'node.exe']);
  return library;
}

// The addon's imports and exports must be what Windows gives it and what the
// host looks for, and nothing else (checks.js); `host` is the node.exe it is
// linked against, whose exports must hold every function it delay-loads.
function checkBinary(toolchain, addon, abi, host) {
  const faults = windowsFaults(toolchain, addon, abi, host);
  if (faults.length > 0) throw new Error(`${addon} ${faults.join('; ')}`);
}

async function build(arch) {
  const started = Date.now();
  const toolchain = findToolchain(arch);
  if (toolchain.missing) throw new Error(toolchain.missing);
  const { lines: archLines, nodePackage, machine, linkFlags } = toolchain.architecture;
  const OUT = outFor(arch);
  const nan = path.join(ROOT, 'node_modules', 'nan');
  if (!fs.existsSync(path.join(nan, 'nan.h'))) throw new Error(`${nan}/nan.h is missing (run npm ci)`);
  const jobs = buildJobs();
  const flags = compileFlags(toolchain);

  // Everything but the addon's own unit is the same for every line.
  const shared = path.join(OUT, 'obj');
  fs.rmSync(OUT, { recursive: true, force: true });
  fs.mkdirSync(shared, { recursive: true });
  const sharedSources = [...windowsAddonSources().filter((s) => s !== ADDON_UNIT), ...runtimeSources(toolchain)];
  const sharedObjects = sharedSources.map((source) => path.join(shared, objectName(source)));

  const lines = archLines.map((line) => ({ ...line, dir: path.join(OUT, String(line.line)),
    ...nodeForWindows(line.version, nodePackage) }));
  const tasks = sharedSources.map((source, i) => () => compile(toolchain, ['-std=c++17', ...flags], source, sharedObjects[i]));
  for (const line of lines) {
    fs.mkdirSync(line.dir);
    line.abi = checkHeaders(line.headers, line.version);
    line.library = importLibrary(toolchain, line.exe, line.dir);
    // NAN's module macro leaves the host's module and context parameters unused.
    const addonFlags = [`-std=${cxxStandard(line.abi)}`, ...flags, '-Wno-unused-parameter',
      '-isystem', line.headers, '-isystem', nan];
    tasks.push(() => compile(toolchain, addonFlags, ADDON_UNIT, path.join(line.dir, 'registry.obj')));
  }
  await pool(tasks, jobs);

  const libraries = windowsLibraries(toolchain, shared);
  for (const line of lines) {
    const addon = path.join(line.dir, 'registry.node');
    execFileSync(toolchain.lldLink, ['/nologo', '/dll', `/machine:${machine}`, ...linkFlags, '/nodefaultlib', '/opt:ref',
      '/delayload:node.exe', `/out:${addon}`, `/implib:${path.join(line.dir, 'registry.lib')}`,
      path.join(line.dir, 'registry.obj'), ...sharedObjects, line.library, ...libraries]);
    checkBinary(toolchain, addon, line.abi, line.exe);
  }
  const versions = lines.map((line) => line.version).join(', ');
  console.log(`Windows addon (${arch}): built for node.exe ${versions} in ${((Date.now() - started) / 1000).toFixed(1)} s ` +
    `(${path.relative(ROOT, OUT)}/<line>/registry.node)`);
}

// The value of `--arch NAME` among the arguments, x64 when it is not given.
function archArgument(args) {
  const at = args.indexOf('--arch');
  return at === -1 ? 'x64' : args[at + 1];
}

if (require.main === module) {
  const arch = archArgument(process.argv);
  if (process.argv.includes('--missing')) {
    const { missing } = findToolchain(arch);
    if (missing) console.log(missing);
  } else {
    build(arch).catch((error) => {
      console.error(`Windows addon: FAILED: ${error.message}`);
      process.exit(1);
    });
  }
}

module.exports = { checkBinary, OUT, outFor };
