'use strict';
// A folder of Node.js headers (or of another runtime's, laid out alike: an
// Electron release's headers are Node.js's with Electron's module version), and
// node-gyp's cache of them: <devdir>/<version>/include/node, with
// <devdir>/<version>/<arch>/node.lib for Windows, and the installVersion file
// node-gyp writes once a version is whole.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// What the headers in `root` (the folder holding include/node) declare:
// { include, version: 'M.m.p', abi }, or undefined when it holds none.
function declaredBy(root) {
  const include = path.join(root, 'include', 'node');
  let text;
  try {
    text = fs.readFileSync(path.join(include, 'node_version.h'), 'utf8');
  } catch {
    return undefined;
  }
  const define = (name) => new RegExp(`^#define\\s+${name}\\s+(\\d+)\\s*$`, 'm').exec(text)?.[1];
  const [major, minor, patch, abi] = ['NODE_MAJOR_VERSION', 'NODE_MINOR_VERSION', 'NODE_PATCH_VERSION', 'NODE_MODULE_VERSION'].map(define);
  if (abi === undefined) return undefined;
  return { include, version: `${major}.${minor}.${patch}`, abi: Number(abi) };
}

// The folder node-gyp keeps downloaded headers in: its --devdir or npm's devdir
// setting, otherwise the user's cache folder, as node-gyp (env-paths) finds it.
function nodeGypDevDir(env = process.env, devdir = env.npm_config_devdir) {
  if (devdir) return path.resolve(devdir.replace(/^~(?=$|[\\/])/, os.homedir()));
  const home = os.homedir();
  if (process.platform === 'darwin') return path.join(home, 'Library', 'Caches', 'node-gyp');
  if (process.platform === 'win32') return path.join(env.LOCALAPPDATA || path.join(home, 'AppData', 'Local'), 'node-gyp', 'Cache');
  return path.join(env.XDG_CACHE_HOME || path.join(home, '.cache'), 'node-gyp');
}

// The header server's name for a Windows architecture: "win-x86" holds ia32's
// node.lib, which node-gyp keeps in ia32/.
const serverArch = (arch) => (arch === 'ia32' ? 'x86' : arch);

// The cache's folder of one version, and whether it is whole: headers, the
// installVersion node-gyp writes last, and the import library for `arch` when
// one is wanted (a Windows build).
function cachedRelease(devDir, version, libraryArch) {
  const folder = path.join(devDir, version);
  const library = libraryArch && path.join(folder, libraryArch, 'node.lib');
  const whole = fs.existsSync(path.join(folder, 'installVersion')) && declaredBy(folder) !== undefined;
  return { folder, library, whole, hasLibrary: Boolean(library) && fs.existsSync(library) };
}

module.exports = { declaredBy, nodeGypDevDir, cachedRelease, serverArch };
