'use strict';
// The one lookup of the native addon and the hivekit command. In order: what a
// build on this machine made (build/Release, then build/Debug after
// HIVEKIT_DEBUG_BUILD=1), so that a clone never runs a stale prebuild; then the
// prebuild the package ships for this platform and Node.js ABI
// (prebuilds/<platform>-<arch>/registry.abi<N>[.glibc].node). A file that does
// not load gives way to the next; when none loads, the error names every file
// tried with its reason and says how to rebuild.
const fs = require('node:fs');
const path = require('node:path');
const { libcOf } = require('./libc');
const { abiOfFile, describeAbi } = require('./abi');

const ROOT = path.join(__dirname, '..');
const BUILD = path.join(ROOT, 'build');
const PLATFORM = `${process.platform}-${process.arch}`;
const PREBUILDS = path.join(ROOT, 'prebuilds', PLATFORM);
const ABI = Number(process.versions.modules);

// The addon's prebuild for this Node.js: glibc Linux takes the .glibc file;
// another libc (musl) has its own tag, so that it never takes a glibc file.
function prebuildName() {
  if (process.platform !== 'linux') return `registry.abi${ABI}.node`;
  return `registry.abi${ABI}.${libcOf(process.execPath)}.node`;
}

// The prebuild's path, whether or not the package carries it.
const prebuildFile = () => path.join(PREBUILDS, prebuildName());

// Whether this is an installed package (beneath node_modules) rather than a
// clone of the repository.
const installed = ROOT.split(path.sep).includes('node_modules');

const builtFiles = (name) => ['Release', 'Debug'].map((flavour) => path.join(BUILD, flavour, name));

// HIVEKIT_ADDON, for the project's own test runs only, names the one addon to
// load (the Windows runs under Wine point it at the addon cross-built for their
// node.exe, each Linux line at its own build): a run that means one file must
// not quietly test another.
function addonCandidates() {
  if (process.env.HIVEKIT_ADDON) return [process.env.HIVEKIT_ADDON];
  return [...builtFiles('registry.node'), prebuildFile()];
}

// The command, found the same way: the build's, then the prebuild (one for
// every Node.js), else the release path, which the error of running it names.
const commandCandidates = () => [...builtFiles('hivekit'), path.join(PREBUILDS, 'hivekit')];
const command = commandCandidates().find((candidate) => fs.existsSync(candidate)) ?? builtFiles('hivekit')[0];

// The command that builds the addon and the command again: npm's rebuild for an
// installed package, told to run the install script even where npm's
// configuration says to ignore scripts, and after approval where an allowScripts
// policy holds the script back (otherwise it silently builds nothing); the
// build script in a clone of the repository.
function rebuildHint() {
  return installed
    ? 'run `npm rebuild hivekit --ignore-scripts=false` to build it ' +
        '(first `npm install-scripts approve hivekit` where npm holds back its install script)'
    : `run \`npm run build\` in ${ROOT} to build it`;
}

// Why a file did not load, in one line: for a file built for another Node.js,
// which one, read from the file itself (Node.js says only that it "did not
// self-register").
function reasonOf(file, cause) {
  const abi = abiOfFile(file);
  if (abi !== undefined && abi !== ABI) {
    return `built for ${describeAbi(abi)}, this is ABI ${ABI} (Node.js ${process.versions.node.split('.')[0]})`;
  }
  return String(cause.message).replace(/\s+/g, ' ').trim();
}

// The file of the addon that loaded and its exports object, once loaded.
let loaded;

// The addon's exports object. When no file loads, an Error that names each
// file tried and why, and how to rebuild, with the first loader error as its
// cause.
function loadAddon() {
  if (loaded) return loaded.exports;
  const candidates = addonCandidates();
  const failures = [];
  for (const file of candidates) {
    if (!fs.existsSync(file)) continue;
    try {
      loaded = { file, exports: require(file) };
      return loaded.exports;
    } catch (cause) {
      failures.push({ file, cause, reason: reasonOf(file, cause) });
    }
  }
  if (failures.length === 0) {
    const [release] = candidates;
    const others = candidates.length > 1
      ? ` nor a debug build in ${path.join(BUILD, 'Debug')} nor a prebuild ${candidates.at(-1)}`
      : '';
    throw new Error(
      `hivekit: the native addon is not built: there is no ${release}${others}, ` +
        `as when the install script did not run; ${rebuildHint()}`,
    );
  }
  const tried = failures.map(({ file, reason }) => `${file} does not load: ${reason}`).join('; ');
  throw new Error(`hivekit: the native addon ${tried}; ${rebuildHint()}`, { cause: failures[0].cause });
}

// The file of the addon that loads, loading it first.
function loadedFile() {
  loadAddon();
  return loaded.file;
}

// The addon file the lookup finds first, without loading it (for the scripts
// and tests that look at or copy the built file), or the release path.
const addon = addonCandidates().find((candidate) => fs.existsSync(candidate)) ?? addonCandidates()[0];

module.exports = {
  addon, command, commandCandidates, installed, rebuildHint, loadAddon, loadedFile, prebuildFile, prebuildName,
};
